import a
import bimport c
if x:
    import d    import e
