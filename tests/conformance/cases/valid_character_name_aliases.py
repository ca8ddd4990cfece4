# One alias of each type (correction, control, alternate, figment,
# abbreviation), in capitals and in lower case, in plain strings and in
# f-string format specs; the last two corrections and EM came with Unicode 15.0.
a = "\N{LATIN CAPITAL LETTER GHA}\N{latin small letter gha}\N{ESCAPE}\N{escape}"
b = "\N{BYTE ORDER MARK}\N{byte order mark}\N{PADDING CHARACTER}\N{padding character}"
c = "\N{ESC}\N{esc}\N{EM}\N{em}"
d = "\N{ARABIC SMALL HIGH LIGATURE ALEF WITH YEH BARREE}\N{arabic small high ligature alef with yeh barree}"
e = "\N{SUNDANESE LETTER ARCHAIC I}\N{sundanese letter archaic i}"
f = f"{a:\N{LATIN CAPITAL LETTER GHA}}{a:\N{escape}}{a:\N{BYTE ORDER MARK}}{a:\N{padding character}}"
g = f'{a:\N{EM}DASH}{a:\N{em}}{a:\N{ESC}}{b:\N{ARABIC SMALL HIGH LIGATURE ALEF WITH YEH BARREE}}'
h = f'{a:\N{arabic small high ligature alef with yeh barree}}{a:\N{SUNDANESE LETTER ARCHAIC I}}{a:\N{sundanese letter archaic i}}'
import a
