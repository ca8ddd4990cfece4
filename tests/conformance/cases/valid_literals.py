a = 1_000 + 0x_ff + 0o17 + 0b1_0 + 1e5 + 1.e5 + .5j + 1_000j + 00 + 0_0
b = rb"a" + Rb"b" + bR"c" + BR"d" + b"e" + br"f"
c = "\d" "\777" r"\q" u"x" """y""" '''z'''
d = 1 .real + 1..real + 1j.imag; import m1
e = ... ; f = {**g}; h = {*i, *j}; k = a[*b]; l = a[1:2, ::3, ...]
m = x if y else z; n = not a in b; o = a is not b; p = a < b <= c != d
q = -~+x ** -y // z @ w; r = lambda *, a=1, **k: a
def s(a, /, b=2, *args, c, d=4, **kw) -> "r": import m2
t = (yield) if False else None
