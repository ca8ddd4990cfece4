x = f"{a:{b}}
"
