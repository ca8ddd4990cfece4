import ﬁle
from ﬁx.ａ import Ⅰ as ﬁ
from . import ℌx
