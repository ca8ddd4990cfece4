import a
x = F"{x:{y:{z=}}}"
