import a
match x:
    case C(_=1, _=2) | {_.x: 1} | C(a, b=1, _=2) | _:
        import b
