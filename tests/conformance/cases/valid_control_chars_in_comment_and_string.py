# 
x = ""
import a
