import a
x = 1 if 09else 2
y = 1 if 0_7else 2
z = [1 if 00else 2, 1 if 09e1else 2]
