import os
x = f'{F:{a}{{}}"}'
