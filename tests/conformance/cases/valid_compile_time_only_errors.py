from __future__ import braces
x = 1
from __future__ import division
def f(x, x):
    from os import *
    nonlocal y
    global x
return 1
break
await x
yield
*a = 1
f(a=1, a=2)
async def g():
    yield from x
nonlocal z
match x:
    case _: pass
    case 1: pass
import m1
