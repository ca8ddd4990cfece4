import a
(a.b): int
((a).b): int = 1
[e][0]: int
(e,)[0]: int
(a.b(c)).d: int
