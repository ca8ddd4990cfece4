x = f"{a:
{b}}"
