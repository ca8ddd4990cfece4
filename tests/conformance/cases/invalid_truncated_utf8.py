import os
x = "â‚