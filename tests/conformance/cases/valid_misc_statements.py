global g
del a, (b, c), [d], e.f, g[0]
assert x, "msg"
a: int = 1
(b): int
c.d: str
e[0]: list[int] = []
x += 1; y //= 2; z @= 3; w **= 4; v >>= 5
with (open(a) as f, open(b) as g,):
    import m1
with (a, b):
    import m2
for x, *y in z: import m3
class Empty: ...
