import a
x = rf'{r"\x"=}' f'{x:{r"\x"=}}' f'{r"\x"}'
