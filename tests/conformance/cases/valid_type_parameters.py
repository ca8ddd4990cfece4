def f[T: int, *Ts, **P](a: T, *args: *Ts) -> T: import m1
class C[T = int, *Ts = *tuple[int], **P = [int]]:
    import m2
    def g[S: (int, str)](self): from .x import m3
type Alias[K, V = str] = dict[K, V]
