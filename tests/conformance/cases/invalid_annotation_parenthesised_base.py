import a
(a).b: int
