try:
    import m1
except* (ValueError, TypeError) as eg:
    import m2
except* OSError:
    import m3
else:
    import m4
finally:
    import m5
try:
    import m6
except ImportError:
    m6 = None
    from . import m7
except:
    pass
