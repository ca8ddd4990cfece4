x = "\N{latin small letter a}\N{LATIN CAPITAL LETTER GHA}\N{HANGUL SYLLABLE GA}\N{CJK UNIFIED IDEOGRAPH-4E00}"
y = f"\N{DIGIT ONE}{x}" rf"\N{x}"
z = b"\N{DIGIT ONE}"
import a
