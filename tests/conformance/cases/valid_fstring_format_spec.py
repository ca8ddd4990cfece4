v = f"{x:>{width}.{prec}f} {x!r:^10} {x=} {x = !r:>{w}} {{literal}} {a != b} { {1: 2}[1] }"
import m1; u = f"{x:{y}>{z}}" rf"{d}\d" Rf"{e}" fR"{g}"
import m2
t = f"{x:%Y-%m-%d %H:%M}" f"{'}'}" f"{3.14:.{2}f}"; import m3
s = f"{x!s}{x!a}{(lambda: 1)()!r}"
import m4
