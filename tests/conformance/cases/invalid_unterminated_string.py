import os
x = "abc
