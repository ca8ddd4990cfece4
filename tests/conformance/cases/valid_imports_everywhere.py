import os, sys as system, a.b.c as d
from __future__ import annotations
def f():
    import m1
    class C:
        import m2
        def g(self):
            from .. import m3
if TYPE_CHECKING:
    import m4
elif other:
    import m5
else:
    import m6
for i in r:
    import m7
else:
    import m8
while c:
    import m9
else:
    import m10
with w as v, u:
    import m11
if a:
    if b:
        if c: import m12
lambda: __import__("not_an_import")
