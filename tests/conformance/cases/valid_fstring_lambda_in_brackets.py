import a
x = f"{(lambda:{1})}" f"{[lambda: 1]}"
