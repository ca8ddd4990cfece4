x = f"{
    a
    + b
}"; import m1
y = f"""{
  a # a comment inside the field
  + b
}
text {c!r}
"""
import m2
z = f"{x:
}"; import m3
