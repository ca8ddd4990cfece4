if x:
import os
