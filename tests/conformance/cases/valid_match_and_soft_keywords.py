match = 1
case = 2
type = 3
_ = match, case, type
match(x)
match[x]
print(match.case, x.type, x.match)
match match:
    case case:
        import m1
match x:
    case [1, *rest] if rest:
        import m2
    case {"k": v, **kw}:
        from . import m3
    case Point(x=0, y=_) | (1 | 2) as p:
        import m4
    case -1+2j | 3j | -4 | a.b.c | "s" "t" | None | True:
        pass
    case str() as s:
        pass
    case [*a, *b]:
        pass
    case _:
        import m5
    case 1:
        import m6
def type(): pass
type X[T] = list[T]
type(x)
match -x:
    case _: pass
match a, b:
    case _: pass
