x = 09e
