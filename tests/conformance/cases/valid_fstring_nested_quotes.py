import a
x = f"{"a" + f"{y["k"]}"}"; import b
z = f'{d['k']}' f"{f"{f"{f"{1}"}"}"}"; from c import d
w = f"{"\n".join(items)}" ; import e
