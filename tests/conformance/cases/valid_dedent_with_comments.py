if x:
    import a
  # odd comment
        # another
import b
