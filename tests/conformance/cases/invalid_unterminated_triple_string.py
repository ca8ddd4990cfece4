x = """abc

import os
