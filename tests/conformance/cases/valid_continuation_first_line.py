\
import os
