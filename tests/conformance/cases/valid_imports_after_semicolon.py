x = 1; import os; import sys as s
if x: y = 2; from a import b; import c
def f(): pass; import d
