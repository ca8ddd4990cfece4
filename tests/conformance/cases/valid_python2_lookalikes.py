print >>sys.stderr, "x"
print
exec("code")
u = u"text"
x = 1 if y else 2
raise
import m1
