from ..up import x
import nested.deeper
