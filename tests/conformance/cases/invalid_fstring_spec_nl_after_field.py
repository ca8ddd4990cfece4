x = f"{a:{b}
}"
