import a
"""doc
string"""
def f():
    from b import (c,
        d)
x = 1 \
    + 2; import e
