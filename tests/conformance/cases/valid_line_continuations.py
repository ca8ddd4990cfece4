x = 1 + \
    2
if a and \
   b:
    import m1
y = [1,
# comment
     2]; import m2
s = "abc\
def"; import m3
t = """a
b"""; import m4
