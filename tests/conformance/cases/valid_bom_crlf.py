# comment
import a; import b
