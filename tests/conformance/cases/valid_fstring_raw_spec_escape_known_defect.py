import a
x = rf"{x:\x}"
