if (y := f(x)) > 0: import m1
while (line := read()):
    import m2
z = [y := g(v) for v in w]
print(w := 1, (q := 2))
def h(a=(b := 3)): pass
