import os
x = F"{a:{2}{{}"
y = f"{a:{b}{{c}}}"
import sys
