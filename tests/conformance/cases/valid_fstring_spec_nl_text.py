x = f"{a:x
}"
