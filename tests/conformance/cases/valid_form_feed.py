import a
if x:
    import b
      import c

class C:
    pass

import d
