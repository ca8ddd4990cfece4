é = 1; import os
s = "日本語"; from x import y
t = "😀😀"; import z, w
café = "€"; import q
x = "\N{LATIN SMALL LETTER E WITH ACUTE}"; import n
# ééé
    # indented comment é
import r
