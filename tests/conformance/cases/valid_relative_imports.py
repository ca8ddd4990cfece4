from . import a
from .. import b
from .x.y import c, d as e
from ... import f
from .... import g
from ....h import i
from . . . . .j import k
from .m import (n, o,)
from .p import (
    q,
    r as s,
)
from . import *
