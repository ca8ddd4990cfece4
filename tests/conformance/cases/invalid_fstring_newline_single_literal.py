x = f"abc
def"
