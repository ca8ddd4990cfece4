x = f"{a!r:
}"
