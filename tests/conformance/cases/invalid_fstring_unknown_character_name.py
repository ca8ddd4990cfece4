x = f"{y}\N{NO SUCH NAME}"
