"""Generates small Python programs from the grammar, for the differential
fuzz (fuzz.py). The programs are aimed at the corners where a tokenizer or
parser most easily parts from CPython's: numbers glued to keywords, f-string
fields, specs and debug text, escapes in every kind of literal, indentation
with tabs, spaces and form feeds, backslash continuations (also right after
the indentation), the three line ends, assignment, annotation and deletion
targets, match patterns, soft keywords used as names, chains near the depth
limits, long integer literals and imports of every form.

Most programs are valid. Each production also has near-misses (one token off
what the grammar allows), and a third of the programs get a few small edits
after rendering, so that both "we reject valid code" and "we accept invalid
code" get their chances.

Program I of seed S is always the same text, whatever else is generated:

    python-ref 3.13 tests/conformance/pygen.py --seed S --index I     # prints it (repr)
    python-ref 3.13 tests/conformance/pygen.py --seed S --count N OUT # writes g*.py
"""

import argparse
import os
import random
import sys
import unicodedata

# Statements are built as text with separator marks that rendering turns
# into spaces, backslash continuations or (inside brackets) line breaks and
# comments: the structure stays the generator's, the layout is random.
SP = "\x01"  # whitespace needed (between words)
OP = "\x02"  # whitespace optional (around operators)
BSP = "\x03"  # as SP, inside brackets: a line break may go here
BOP = "\x04"  # as OP, inside brackets
NL = "\x05"  # a line end inside a triple-quoted string
GL = "\x06"  # before a keyword: nothing when the text before ends a number
MARKS = SP + OP + BSP + BOP + NL + GL

NAMES = ["a", "b", "c", "x", "y", "z", "f", "g", "i", "n", "obj", "self", "T", "C", "E"]
SOFT = ["match", "case", "type", "_"]
UNICODE_NAMES = ["\u00e9t\u00e9", "\ufb01", "\U0001d431", "\u210c", "a\u0308", "\u03a9",
                 "\u212e", "x\u00b7y", "x\u0661", "\u0131", "\uff41", "\u2160", "\u1d62",
                 "\u00aa", "\u02b0x", "K\u212a"]
BAD_NAMES = ["\u20ac", "x\u20ac", "\u00b7x", "1x", "None", "True", "await", "async", "print",
             "__debug__", "nonlocal", "\u00a0", "x\u200b"]
KEYWORD_OPS = ["and", "or", "if", "else", "for", "in", "is", "not"]
BINOPS = [("|", 6), ("^", 7), ("&", 8), ("<<", 9), (">>", 9), ("+", 10), ("-", 10),
          ("*", 11), ("/", 11), ("//", 11), ("%", 11), ("@", 11)]
COMPARE = ["<", ">", "==", "!=", "<=", ">=", "in", "not in", "is", "is not"]
AUGOPS = ["+=", "-=", "*=", "/=", "//=", "%=", "@=", "&=", "|=", "^=", "<<=", ">>=", "**="]

# Escapes by literal kind: valid ones, ones CPython only warns about, and
# ones it rejects.
STR_ESCAPES = [r"\n", r"\t", r"\\", r"\'", r"\"", r"\a", r"\b", r"\f", r"\v", r"\r", r"\0",
               r"\7", r"\77", r"\377", r"\x41", r"\xfF", r"\u00e9", r"\uFFFF", r"\ud800",
               r"\U0001F600", r"\U0010ffff", r"\N{LATIN SMALL LETTER A}", r"\N{BULLET}",
               r"\N{latin small letter a}", r"\N{EM DASH}", r"\N{CJK UNIFIED IDEOGRAPH-4E00}",
               r"\N{HANGUL SYLLABLE GAG}", r"\N{LINE FEED}", r"\N{NBSP}", r"\N{BOM}",
               r"\N{LEFT CURLY BRACKET}", r"\N{RIGHT CURLY BRACKET}", r"\N{SPACE}"]
WARN_ESCAPES = [r"\q", r"\8", r"\9", r"\400", r"\777", r"\d", "\\\u00e9", r"\ ", r"\{", r"\}"]
BAD_STR_ESCAPES = [r"\x4", r"\xg1", r"\x", r"\u12", r"\u", r"\U1234567", r"\U00110000",
                   r"\UFFFFFFFF", r"\N{NOPE}", r"\N{", r"\N{}", r"\N", r"\N{latin small letter",
                   r"\N{LATIN CAPITAL LETTER A WITH MACRON AND GRAVE}", r"\N{ SPACE}",
                   r"\N{cjk unified ideograph-4e00}", r"\N{HANGUL SYLLABLE Q}",
                   r"\N{CJK UNIFIED IDEOGRAPH-110000}"]
BYTES_ESCAPES = [r"\n", r"\\", r"\'", r"\"", r"\x41", r"\xff", r"\0", r"\377", r"\400",
                 r"\777", r"\N{DIGIT ONE}", r"\u0041", r"\U00000041", r"\q", r"\8"]
BAD_BYTES_ESCAPES = [r"\x4", r"\x", r"\xg0"]
# Literals to glue to a keyword: the tokenizer must end each one exactly
# where CPython's does (`0x1for` is `0x1f or`, `1else` warns, `0x1e` eats
# the `e` of `else`).
GLUE_NUMBERS = ["0", "00", "0_0", "09", "0_7", "007", "1", "1_0", "0x1", "0x1f", "0X_F", "0o7",
                "0O_7", "0b1", "0B_1", "1.", "0.", ".5", "1.5", "1e5", "1E5", "1_0e5", "1e+5",
                "1e-5", "1.e5", "1j", "1J", "0j", "1.5j", "1e5j", "09j", "09.5", "09e1", "0e0",
                "1_0J", "0x1e", "0xe", "0b0", "0o0", "0xa", "0xb", "0b1_0", "1__0", "0x", "1e",
                "1_"]
SPEC_TEXT = [">10", "<", "^", "=", "+", ",", "_", ".2f", "#x", "%", "08.3e", "!r", "x", " ",
             "{{", "}}", ":", "=^", "a:b", "\u00e9", "s", "!", "#"]


def random_char_name(r):
    for _ in range(20):
        c = chr(r.choice([r.randrange(0x20, 0x3000), r.randrange(0x1F000, 0x1FB00),
                          r.randrange(0x10000, 0x2FFFF)]))
        name = unicodedata.name(c, "")
        if name:
            return name
    return "DIGIT ZERO"


class Gen:
    def __init__(self, r):
        self.r = r
        self.br = 0  # open brackets
        self.fdepth = 0  # f-string nesting
        self.budget = r.choice([15, 30, 60, 120])
        self.func = 0
        self.loops = 0
        # Near-misses are rare in most programs, so that the valid corners
        # around them get through, and common in the others.
        self.miss_scale = 1.0 if r.random() < 0.3 else 0.05
        self.focus = r.choice(["numbers", "fstrings", "strings", "targets", "match", "soft",
                               "imports", "blocks", "mixed", "mixed"])

    # -- helpers -----------------------------------------------------------

    def chance(self, p):
        return self.r.random() < p

    def miss(self, p=0.04):
        """Whether to draw a near-miss here."""
        return self.r.random() < p * self.miss_scale

    def pick(self, seq):
        return self.r.choice(seq)

    def sp(self):
        return BSP if self.br else SP

    def op(self):
        return BOP if self.br else OP

    def spend(self, n=1):
        self.budget -= n
        return self.budget > 0

    def bracketed(self, opening, closing, inner):
        self.br += 1
        try:
            body = inner()
        finally:
            self.br -= 1
        return opening + BOP + body + BOP + closing

    def kw(self, word):
        """A keyword operator between two operands: glued to a number before
        it now and then, as in `1if`."""
        return GL + self.sp() + word.replace(" ", self.sp()) + self.sp()

    # -- atoms -------------------------------------------------------------

    def name(self, soft=True):
        k = self.r.random()
        if k < 0.06 and soft:
            return self.pick(SOFT)
        if k < 0.09:
            return self.pick(UNICODE_NAMES)
        if k < 0.092 or (self.miss_scale == 1 and k < 0.1):
            return self.pick(BAD_NAMES)
        return self.pick(NAMES)

    def digits(self, n, alphabet="0123456789", underscores=True):
        out = [self.pick(alphabet[1:] if alphabet[0] == "0" and n > 1 else alphabet)]
        for _ in range(n - 1):
            if underscores and self.chance(0.15):
                out.append("_")
            out.append(self.pick(alphabet))
        return "".join(out)

    def number(self):
        r = self.r
        k = r.random()
        if k < 0.01:
            return self.long_integer()
        if k < 0.2:
            if self.miss(0.1):
                return self.pick(["09", "0_7", "007", "00_9", "01"])
            return self.pick(["0", "00", "0_0", "000", "0e0", "09.5", "09e1", "09j", "0j", "0.",
                              "00.", "01_0.5", "0_0e0", "0E0", "0_0j", "00.e1"])
        if k < 0.4:
            base = "x" if k < 0.3 else "o" if k < 0.35 else "b"
            alphabet = {"x": "0123456789abcdefABCDEF", "o": "01234567", "b": "01"}[base]
            return "0" + self.pick([base, base.upper()]) + self.pick(["", "", "_"]) + \
                "".join(self.pick(alphabet) if i == 0 or self.chance(0.85) else "_" + self.pick(
                    alphabet) for i in range(r.randint(1, 4)))
        if k < 0.65:
            return self.digits(r.randint(1, 5))
        if k < 0.85:
            whole = self.digits(r.randint(1, 3)) if self.chance(0.8) else ""
            frac = self.digits(r.randint(1, 3)) if self.chance(0.6) or not whole else ""
            exp = ""
            if self.chance(0.4):
                exp = self.pick("eE") + self.pick(["", "+", "-"]) + self.digits(r.randint(1, 3))
            text = whole + "." + frac + exp
            if whole and not frac and exp and self.chance(0.5):
                text = whole + exp
            return text
        if k < 0.93 or not self.miss(0.3):
            return self.pick([self.digits(r.randint(1, 3)), "1.5", "1e5", "1_0e5", ".5", "1."]) + \
                self.pick("jJ")
        return self.pick(["1__0", "1_", "0x", "0x_", "0b2", "0o8", "1e", "1e+", "1_e5", "1e_5",
                          "0_", "0b", "0xg", "1.__", "01", "1._5", "0o", "1.e", "1.j_", "0_x1",
                          "1ej", "1e5.", "0b1_", "00_", "0x1_", "1.5_"])

    def long_integer(self):
        r = self.r
        digits = self.pick([4300, 4301, 4299, 4302, r.randint(4280, 4320), r.randint(1, 9000)])
        kind = r.random()
        if kind < 0.55:
            body = self.pick("123456789") + "".join(
                "%09d" % r.randrange(10 ** 9) for _ in range(digits // 9 + 1))[:digits - 1]
            if self.chance(0.5):
                step = r.randint(1, 50)
                body = "_".join(body[i:i + step] for i in range(0, len(body), step))
            return body
        if kind < 0.65:
            return "0" * digits
        if kind < 0.7:
            return "0" * r.randint(1, 5) + "1" * digits  # leading zeros: invalid anyway
        if kind < 0.8:
            return "1" * digits + self.pick([".0", "e0", "j", ".5j", "E1"])
        return self.pick(["0x", "0o", "0b"]) + "1" * digits

    def string_body(self, quote, raw, kind, triple):
        """Literal text of a string or of an f-string's literal part."""
        r = self.r
        out = []
        for _ in range(r.randint(0, 4)):
            k = r.random()
            if k < 0.3:
                out.append(self.pick(["abc", " ", "x y", "%s", "{}", "#", "'", '"', "\t",
                                      "\u00e9", "\u20ac", "\U0001F600", ":"]))
            elif k < 0.65 and not raw:
                if kind == "bytes":
                    out.append(self.pick(BAD_BYTES_ESCAPES if self.miss(0.05) else BYTES_ESCAPES))
                elif self.miss(0.05):
                    out.append(self.pick(BAD_STR_ESCAPES))
                elif self.chance(0.15):
                    out.append(self.pick(WARN_ESCAPES))
                elif self.chance(0.2):
                    out.append("\\N{%s}" % random_char_name(r))
                else:
                    out.append(self.pick(STR_ESCAPES))
            elif k < 0.75:
                out.append(self.pick(["\\", "\\\\", "\\'", '\\"', "\\n", "\\x"]) if raw else "\\\\")
                if raw and out[-1] == "\\":
                    out.append("a")
            elif k < 0.85 and triple:
                out.append(NL)
            elif k < 0.88:
                out.append("\\" + NL)  # an escaped line end
            else:
                out.append(self.pick(["a", "1", "_"]))
        text = "".join(out)
        if kind == "bytes" and not self.miss(0.05):
            text = text.encode("ascii", "ignore").decode()
        if kind == "fstring":
            text = text.replace("{", "{{").replace("}", "}}")
            if not raw:
                # \N{...} is one escape, braces included.
                text = _restore_named_escapes(text)
        # The quote character may only appear escaped, or inside a triple
        # quote when it does not end it.
        if triple:
            text = text.replace(quote * 3, quote + "\\" + quote + quote)
            if text.endswith(quote) or (len(text) - len(text.rstrip("\\"))) % 2:
                text += "a"
        else:
            text = _escape_quote(text, quote)
        if self.miss(0.02):
            text += self.pick([quote, "\\", NL, "{", "}"])
        return text

    def bytes_string(self):
        return self.string(allow_bytes=True, kind="bytes")

    def string(self, allow_bytes=True, kind=None):
        if not self.spend():
            return "'s'"
        if kind is None:
            kind = "bytes" if allow_bytes and self.chance(0.25) else "str"
        if kind == "bytes":
            prefix = self.pick(["b", "B", "br", "rb", "Rb", "bR", "BR", "rB"])
        else:
            prefix = self.pick(["", "", "", "r", "R", "u", "U"])
        if self.miss(0.02):
            prefix = self.pick(["ur", "bu", "ub", "rr", "fb", "bf", "uf", "Ru"])
        quote = self.pick(["'", '"', "'''", '"""'])
        triple = len(quote) == 3
        raw = "r" in prefix.lower()
        return prefix + quote + self.string_body(quote[0], raw, kind, triple) + quote

    def fstring(self):
        if not self.spend(2) or self.fdepth > 3:
            return "f'x'"
        r = self.r
        prefix = self.pick(["f", "F", "f", "rf", "fr", "Rf", "fR", "RF", "FR", "rF", "Fr"])
        quote = self.pick(["'", '"', "'''", '"""'])
        triple = len(quote) == 3
        raw = "r" in prefix.lower()
        parts = []
        self.fdepth += 1
        try:
            for _ in range(r.randint(1, 4)):
                if self.chance(0.55):
                    parts.append(self.field(quote, raw, triple, 0))
                else:
                    parts.append(self.string_body(quote[0], raw, "fstring", triple))
        finally:
            self.fdepth -= 1
        text = "".join(parts)
        if triple and text.endswith(quote[0]):
            text += "a"
        return prefix + quote + text + quote

    def field(self, quote, raw, triple, spec_depth):
        self.br += 1
        try:
            expr = self.field_expr(quote)
            debug = ""
            if self.chance(0.3):
                debug = self.pick(["=", "=", " = ", "= ", " ="])
                if self.chance(0.5):
                    # The text of the field is kept, escapes and all.
                    expr = self.pick([self.string(), self.string(), self.fstring(),
                                      self.string(False) + OP + self.string(False)])
            conv = ""
            if self.chance(0.25):
                conv = "!" + self.pick("rsa")
                if self.miss(0.08):
                    conv = self.pick(["!x", "!", "! r", "!R", "!rr", "!r=", "!=r", "!\\r"])
                elif self.chance(0.1):
                    conv += " "
            spec = ""
            if self.chance(0.3):
                spec = ":" + self.spec(quote, raw, triple, spec_depth)
            lead = self.pick(["", "", " ", BOP]) if not expr.startswith("{") else " "
        finally:
            self.br -= 1
        tail = self.pick(["", "", " "])
        return "{" + lead + expr + tail + debug + conv + spec + "}"

    def field_expr(self, quote):
        k = self.r.random()
        if k < 0.08:
            # A lambda or walrus needs brackets; without them the colon starts a spec.
            if self.miss(0.3):
                return self.pick(["lambda:{1}", "lambda x:{}", "lambda x: 1", "lambda:1",
                                  "lambda x:x", "x:=1", "x := 1"])
            return self.pick(["(lambda x: x)", "(lambda:1)", "(x := 1)", "(x:=y)", "x:=1"])
        if k < 0.16:
            return self.pick(["a!=b", "a == b", "x, y", "*a,", "*a", "a[1:2]", "a[::]",
                              "{1: 2}", "{a}", "(yield)", "await x", "x if y else z",
                              "'\\n'.join(a)", "not x", "...", "a or b", "[*a]", "f(x=1)",
                              "x # c" + NL, "'%s' % x", "0else 1" if self.miss(0.5) else "0",
                              "1if 1else 0"])
        if k < 0.3:
            return self.pick([self.string(), self.fstring(), self.name()])
        if k < 0.35 and self.miss(0.5):
            return self.pick(["", " ", "!r", "=", "\\", "#", "x\\", "a b", "x=1", "*", "**a"])
        return self.expr(3, 1)

    def spec(self, quote, raw, triple, depth):
        out = []
        for _ in range(self.r.randint(0, 3)):
            k = self.r.random()
            if k < 0.35:
                out.append(self.pick(SPEC_TEXT))
            elif k < 0.65 and (depth < 1 or self.miss(0.2)):
                out.append(self.field(quote, raw, triple, depth + 1))
            elif k < 0.8 and (not raw or self.miss(0.2)):
                out.append(self.pick(["\\x41", "\\n", "\\N{DIGIT ONE}", "\\\\", "\\x", "\\{",
                                      "\\u00e9", "\\t"]))
            elif k < 0.85 and (triple or self.miss(0.3)):
                out.append(NL)
            else:
                out.append(self.pick(["d", "10", "s", ">", "_"]))
        return "".join(out)

    def strings(self):
        """One literal, or several implicitly concatenated."""
        parts = [self.fstring() if self.chance(0.4) else self.string(allow_bytes=False)]
        if self.chance(0.2):
            for _ in range(self.r.randint(1, 2)):
                parts.append(self.fstring() if self.chance(0.4) else
                             self.string(allow_bytes=self.miss(0.2)))
        elif self.chance(0.15):
            parts = [self.bytes_string()]
            if self.chance(0.3):
                parts.append(self.bytes_string())
        return self.op().join(parts)

    def atom(self):
        k = self.r.random()
        bias = {"numbers": 0.3, "fstrings": -0.15, "strings": -0.15}.get(self.focus, 0)
        if k < 0.3 + bias:
            return self.number()
        if k < 0.65:
            return self.name()
        if k < 0.82:
            return self.strings()
        return self.pick(["True", "False", "None", "...", "__debug__", "__peg_parser__"
                          if self.miss(0.1) else "None"])

    # -- expressions ---------------------------------------------------------

    def expr(self, d=3, minprec=0):
        """An expression whose precedence is at least `minprec`."""
        r = self.r
        if d <= 0 or not self.spend():
            e, prec = self.primary(0)
            return e if prec >= minprec else self.bracketed("(", ")", lambda: e)
        if self.chance(0.12 if self.focus == "numbers" else 0.02):
            e, prec = self.glued_number(d)
            return e if prec >= minprec else self.bracketed("(", ")", lambda: e)
        choices = [(0, 1), (1, 2), (2, 2), (3, 2), (4, 1), (5, 3), (10, 4), (12, 2), (13, 1),
                   (15, 6)]
        if self.focus == "numbers":
            choices += [(1, 4), (2, 2), (3, 2), (5, 3)]
        total = sum(w for _, w in choices)
        pick = r.uniform(0, total)
        for prec, w in choices:
            pick -= w
            if pick <= 0:
                break
        if prec < minprec and not self.miss(0.01):
            return self.bracketed("(", ")", lambda: self.expr_at(prec, d))
        return self.expr_at(prec, d)

    def expr_at(self, prec, d):
        r = self.r
        if prec == 0:
            return "lambda" + self.lambda_params() + ":" + self.op() + self.expr(d - 1, 0)
        if prec == 1 and self.chance(0.5 if self.focus == "numbers" else 0.15):
            # `09else` is valid: CPython backs off the exponent at the keyword.
            glued = self.pick(["09", "0_7", "007", "00", "0", "00_0", "1", "1_0e5", "0e0", "0b1",
                               "0o7", "1j", "1.", "0.", "1e5", "0_0", "1_0", "00_9", "08", "1.5",
                               "0o0", "0b0", "1E5", "1_0J", "0_0_0", "0999", "1_2_3"])
            if self.miss(0.2):
                glued = self.pick(["0x1", "0xf", "0x1e", "1e", "1_", "0b", "0o", "1e+", "0_"])
            return (self.expr(d - 1, 2) + self.kw("if") + glued + "else" + self.sp() +
                    self.expr(d - 1, 1))
        if prec == 1:
            return (self.expr(d - 1, 2) + self.kw("if") + self.expr(d - 1, 2) + self.kw("else") +
                    self.expr(d - 1, 1))
        if prec in (2, 3):
            word = "or" if prec == 2 else "and"
            parts = [self.expr(d - 1, prec + 1) for _ in range(r.randint(2, 3))]
            return self.kw(word).join(parts)
        if prec == 4:
            return "not" + self.sp() + self.expr(d - 1, 4)
        if prec == 5:
            out = self.expr(d - 1, 6)
            for _ in range(r.randint(1, 3)):
                c = self.pick(COMPARE)
                if c == "<>" or self.miss(0.01):
                    c = "<>"
                if c[0].isalpha():
                    out += self.kw(c)
                else:
                    out += self.op() + c + self.op()
                out += self.expr(d - 1, 6)
            return out
        if prec == 10:
            o, p = self.pick(BINOPS)
            return self.expr(d - 1, p) + self.op() + o + self.op() + self.expr(d - 1, p + 1)
        if prec == 12:
            ops = "".join(self.pick("-+~") + self.op() for _ in range(r.randint(1, 3)))
            return ops + self.expr(d - 1, 12)
        if prec == 13:
            return self.expr(d - 1, 14) + self.op() + "**" + self.op() + self.expr(d - 1, 12)
        e, _ = self.primary(d)
        return e

    def glued_number(self, d):
        """A number right before a keyword, and the precedence of the whole."""
        n = self.pick(GLUE_NUMBERS)
        k = self.r.random()
        if k < 0.45:
            word, prec = self.pick([("and", 3), ("or", 2), ("in", 5), ("is", 5), ("not in", 5),
                                    ("is not", 5)])
            return n + word.replace(" ", self.sp()) + self.sp() + self.expr(
                d - 1, min(prec + 1, 6)), prec
        if k < 0.65:
            return n + "if" + self.sp() + self.expr(d - 1, 2) + self.kw("else") + \
                self.expr(d - 1, 1), 1
        if k < 0.8:
            return self.bracketed("[", "]", lambda: n + "for" + self.sp() + "x" + self.kw("in") +
                                  self.expr(d - 1, 2)), 16
        return self.bracketed("[", "]", lambda: "x" + self.kw("for") + "x" + self.kw("in") +
                              self.expr(d - 1, 2) + self.kw("if") + n + "if" + self.sp() +
                              self.expr(d - 1, 2)), 16

    def primary(self, d):
        """A primary with trailers, and its precedence."""
        r = self.r
        if d <= 0 or self.budget <= 0:
            return self.atom(), 16
        k = r.random()
        if k < 0.45:
            base = self.atom()
        elif k < 0.8:
            base = self.display(d - 1)
        elif k < 0.86:
            base = self.bracketed("(", ")", lambda: self.name(False) + self.op() + ":=" +
                                  self.op() + self.expr(d - 1, 1))
        elif k < 0.9 and self.func:
            base = self.bracketed("(", ")", lambda: self.yield_expr(d - 1))
        elif k < 0.93:
            return "await" + self.sp() + self.primary(d - 1)[0], 14
        else:
            base = self.name()
        for _ in range(r.choice([0, 0, 1, 1, 2, 3])):
            if not self.spend():
                break
            t = r.random()
            if t < 0.35:
                dot = self.sp() + "." if base[-1:].isdigit() and not self.miss(0.2) else \
                    self.op() + "."
                base += dot + self.op() + self.name()
            elif t < 0.7:
                base += self.op() + self.bracketed("(", ")", lambda: self.arguments(d - 1))
            else:
                base += self.op() + self.bracketed("[", "]", lambda: self.slices(d - 1))
        return base, 16 if base[:1] not in "-+~" else 12

    def yield_expr(self, d):
        k = self.r.random()
        if k < 0.3:
            return "yield"
        if k < 0.5:
            return "yield" + self.sp() + "from" + self.sp() + self.expr(d, 1)
        return "yield" + self.sp() + self.star_exprs(d)

    def star_exprs(self, d):
        items = [self.star_expr(d) for _ in range(self.r.choice([1, 1, 1, 2, 3]))]
        text = (self.op() + "," + self.op()).join(items)
        if len(items) == 1 and items[0].startswith("*") or self.chance(0.1):
            text += self.op() + ","
        return text

    def star_expr(self, d):
        if self.chance(0.12):
            return "*" + self.op() + self.expr(d - 1, 6)
        return self.expr(d - 1, 0 if not self.miss(0.02) else 0)

    def display(self, d):
        r = self.r
        k = r.random()
        if k < 0.2:
            return self.bracketed("(", ")", lambda: self.star_exprs(d) if self.chance(0.85)
                                  else "")
        if k < 0.4:
            return self.bracketed("[", "]", lambda: self.star_exprs(d) if self.chance(0.85)
                                  else "")
        if k < 0.5:
            return self.bracketed("{", "}", lambda: self.star_exprs(d))
        if k < 0.65:
            def items():
                out = []
                for _ in range(r.randint(0, 3)):
                    if self.chance(0.15):
                        out.append("**" + self.op() + self.expr(d - 1, 6))
                    else:
                        out.append(self.expr(d - 1, 1) + self.op() + ":" + self.op() +
                                   self.expr(d - 1, 0))
                return (self.op() + "," + self.op()).join(out)
            return self.bracketed("{", "}", items)
        # comprehensions
        opening, closing = self.pick([("[", "]"), ("(", ")"), ("{", "}"), ("{", "}")])

        def comp():
            if opening == "{" and self.chance(0.5):
                head = self.expr(d - 1, 1) + self.op() + ":" + self.op() + self.expr(d - 1, 0)
            else:
                head = self.star_expr(d) if self.miss(0.1) else self.expr(d - 1, 1 if opening != "("
                                                                          else 0)
            out = head
            for _ in range(r.randint(1, 2)):
                out += self.kw("async for" if self.chance(0.1) else "for") + \
                    self.target_list(d - 1, "for") + self.kw("in") + self.expr(d - 1, 2)
                for _ in range(r.choice([0, 0, 1, 2])):
                    out += self.kw("if") + self.expr(d - 1, 2)
            return out
        return self.bracketed(opening, closing, comp)

    def arguments(self, d):
        r = self.r
        if self.chance(0.1):
            return self.pick(["", "x for x in y", "*a", "**k", "a=1", "a, *b, c=1, **d",
                              "x:=1", "a for a in b, c" if self.miss(0.5) else "",
                              "**k, *a" if self.miss(0.5) else "", "a=1, b" if self.miss(0.5)
                              else "", "(a)=1" if self.miss(0.5) else ""])
        out = []
        # Positional arguments, then keywords; `*` may follow keywords, not `**`.
        for _ in range(r.choice([0, 1, 1, 2])):
            if self.chance(0.8):
                out.append(self.expr(d - 1, 1))
            else:
                out.append("*" + self.op() + self.expr(d - 1, 6))
        for _ in range(r.choice([0, 0, 1, 2])):
            k = r.random()
            if k < 0.6:
                out.append(self.name() + self.op() + "=" + self.op() + self.expr(d - 1, 0))
            elif k < 0.75:
                out.append("*" + self.op() + self.expr(d - 1, 6))
            else:
                out.append("**" + self.op() + self.expr(d - 1, 6))
                while self.chance(0.3):
                    out.append(self.name() + self.op() + "=" + self.op() + self.expr(d - 1, 0))
        if self.miss(0.02):
            r.shuffle(out)
        text = (self.op() + "," + self.op()).join(out)
        if out and self.chance(0.15):
            text += ","
        return text

    def slices(self, d):
        def one():
            k = self.r.random()
            if k < 0.4:
                return self.expr(d - 1, 0)
            if k < 0.5:
                return "*" + self.expr(d - 1, 6)
            if k < 0.55:
                return self.name(False) + ":=" + self.expr(d - 1, 1)
            parts = [self.expr(d - 1, 1) if self.chance(0.6) else "" for _ in range(
                self.r.choice([2, 3]))]
            return (self.op() + ":" + self.op()).join(parts)
        items = [one() for _ in range(self.r.choice([1, 1, 1, 2]))]
        return (self.op() + "," + self.op()).join(items)

    def lambda_params(self):
        p = self.params(annotations=False)
        return (self.sp() + p) if p else self.pick(["", " "])

    def params(self, annotations=True):
        """A parameter list, with positional-only, keyword-only and star parts."""
        r = self.r
        out = []
        seen_default = False
        names = iter(["p%d" % i for i in range(12)])

        def one(star=""):
            nonlocal seen_default
            text = star + next(names)
            if annotations and self.chance(0.3):
                ann = self.expr(1, 1)
                if star == "*" and self.chance(0.3):
                    ann = "*" + self.name()
                text += self.op() + ":" + self.op() + ann
            if not star and (seen_default or self.chance(0.3)) and not self.miss(0.05):
                seen_default = True
                text += self.op() + "=" + self.op() + self.expr(1, 1)
            return text

        for _ in range(r.choice([0, 0, 1, 2])):
            out.append(one())
        if out and self.chance(0.25):
            out.append("/")
        for _ in range(r.choice([0, 1, 2])):
            out.append(one())
        if self.chance(0.3):
            out.append(one("*") if self.chance(0.6) else "*")
            for _ in range(r.choice([1, 1, 2]) if out[-1] == "*" else r.choice([0, 1])):
                seen_default = self.chance(0.5)
                out.append(one())
        if self.chance(0.2):
            out.append(one("**"))
        if self.miss(0.03):
            out.insert(r.randrange(len(out) + 1), self.pick(["/", "*", "**", "*, **k", "a=1",
                                                             "(a, b)", "a", "*a"]))
        text = (self.op() + "," + self.op()).join(out)
        if out and self.chance(0.1):
            text += ","
        return text

    def type_params(self):
        items = []
        for i in range(self.r.randint(1, 3)):
            k = self.r.random()
            name = "T%d" % i
            if k < 0.5:
                item = name
                if self.chance(0.3):
                    item += ":" + self.op() + self.pick(["int", "(int, str)", "x.y", "f()"])
            elif k < 0.75:
                item = "*" + name
            else:
                item = "**" + name
            if self.chance(0.2):
                item += self.op() + "=" + self.op() + self.pick(["int", "*Ts", "[int]", "x"])
            items.append(item)
        if self.miss(0.05):
            items.append(self.pick(["", "1", "*", "T: int = *x", "T=1, U"]))
        return self.bracketed("[", "]", lambda: (self.op() + "," + self.op()).join(items))

    # -- targets -------------------------------------------------------------

    def target_primary(self):
        """The primary of an attribute or subscript target."""
        return self.pick(["a", "a", "f()", "(a)", "((a))", "[e]", "(e,)", "a.b", "a[0]",
                          "'s'", "1 .real", "f()()", "a()[0]", "(a.b)", "(yield)" if self.func
                          else "x", "match", "type", "_", "(a, b)", "{a}", "a[1:2]"])

    def single_target(self, kind):
        r = self.r
        k = r.random()
        if k < 0.4:
            return self.name()
        if k < 0.65:
            return self.target_primary() + self.op() + "." + self.op() + self.name()
        if k < 0.85:
            return self.target_primary() + self.op() + self.bracketed(
                "[", "]", lambda: self.slices(1))
        if k < 0.95:
            inner = self.single_target(kind)
            return self.pick(["(%s)", "((%s))"]) % inner
        if not self.miss(0.5):
            return self.name()
        return self.pick(["f()", "a + b", "None", "True", "...", "1", "'s'", "f'x'",
                          "a if b else c", "lambda: x", "(x := 1)", "-a", "not a", "a < b",
                          "await a", "[x for x in y]", "*a", "a.b()", "__debug__", "(a)()",
                          "match()", "{a: b}"])

    def target_list(self, d, kind):
        """Targets of `=`, `for`, `del` or `with ... as`."""
        r = self.r
        k = r.random()
        if k < 0.5 or d <= 0:
            return self.single_target(kind)
        items = []
        for _ in range(r.randint(1, 3)):
            if kind != "del" and self.chance(0.15):
                items.append("*" + self.op() + self.single_target(kind))
            elif self.chance(0.2) and d > 0:
                items.append(self.target_list(d - 1, kind))
            else:
                items.append(self.single_target(kind))
        body = (self.op() + "," + self.op()).join(items)
        if len(items) == 1 and self.chance(0.7) or self.chance(0.1):
            body += ","
        shape = r.random()
        if shape < 0.4:
            return self.bracketed("(", ")", lambda: body)
        if shape < 0.7:
            return self.bracketed("[", "]", lambda: body)
        return body

    # -- statements ----------------------------------------------------------

    def import_stmt(self):
        r = self.r

        def dotted():
            parts = [self.pick(NAMES + SOFT + UNICODE_NAMES[:6] + ["os", "sys", "a1"])
                     for _ in range(r.choice([1, 1, 2, 3]))]
            return (self.op() + "." + self.op()).join(parts)

        def alias(name):
            if self.chance(0.25):
                return name + self.sp() + "as" + self.sp() + self.name()
            return name

        if self.chance(0.45):
            items = [alias(dotted()) for _ in range(r.choice([1, 1, 2, 3]))]
            text = "import" + self.sp() + (self.op() + "," + self.op()).join(items)
            if self.miss(0.1):
                text = self.pick(["import *", "import a.b as c.d", "import (a)", "import a,",
                                  "import .a", "import a as", "import a.", "import a as b.c",
                                  "import a, (b)"])
            return text
        dots = self.pick(["", "", ".", "..", "...", "....", ". .", "... .", ".. ..", "." * 7])
        module = dotted() if not dots or self.chance(0.6) else ""
        source = "from" + self.sp() + dots.replace(" ", self.op()) + \
            (self.op() if dots else "") + module
        if self.chance(0.15):
            names = "*"
        else:
            items = [alias(self.name()) for _ in range(r.choice([1, 1, 2, 3]))]
            names = (self.op() + "," + self.op()).join(items)
            if self.chance(0.35):
                trailing = "," if self.chance(0.3) else ""
                names = self.bracketed("(", ")", lambda: names + trailing)
        text = source + self.sp() + "import" + self.sp() + names
        if self.miss(0.1):
            text = self.pick(["from a import b.c", "from . import", "from a import (b,", "from a",
                              "from a import ()", "from a import b,", "from a import *, b",
                              "from .a. import b", "from a import (*)", "from import a",
                              "from __future__ import braces", "from a import b as c.d",
                              "from ...... import *"])
        return text

    def simple_stmt(self):
        r = self.r
        k = r.random()
        focus = self.focus
        if focus == "imports" and k < 0.5 or k < 0.12:
            return self.import_stmt()
        if focus == "targets" and k < 0.5 or k < 0.35:
            return self.assignment()
        if k < 0.55:
            return self.star_exprs(3) if self.chance(0.8) else self.expr(3)
        if k < 0.6:
            return "pass"
        if k < 0.63:
            return self.pick(["break", "continue"])
        if k < 0.67:
            return "return" + (self.sp() + self.star_exprs(2) if self.chance(0.7) else "")
        if k < 0.7:
            text = "raise"
            if self.chance(0.7):
                text += self.sp() + self.expr(2, 1)
                if self.chance(0.3):
                    text += self.sp() + "from" + self.sp() + self.expr(2, 1)
            return text
        if k < 0.73:
            names = [self.name() for _ in range(r.randint(1, 3))]
            return self.pick(["global", "nonlocal"]) + self.sp() + (
                self.op() + "," + self.op()).join(names)
        if k < 0.77:
            items = [self.target_list(1, "del")]
            if self.chance(0.3):
                items.append(self.single_target("del"))
            return "del" + self.sp() + (self.op() + "," + self.op()).join(items)
        if k < 0.8:
            return "assert" + self.sp() + self.expr(2) + (
                self.op() + "," + self.op() + self.expr(2) if self.chance(0.4) else "")
        if k < 0.85 or focus == "soft" and k < 0.95:
            return self.soft_keyword_stmt()
        if k < 0.9:
            return "type" + self.sp() + self.name() + (self.type_params() if self.chance(0.4)
                                                        else "") + \
                self.op() + "=" + self.op() + self.expr(2)
        if self.func and k < 0.95:
            return self.yield_expr(2)
        if self.miss(0.1):
            # Python 2, which must stay an error.
            return self.pick(["print 'x'", "print x, y", "print >>f, x", "exec 'x' in d", "`x`",
                              "raise E, 'm'", "x = 0777L", "x = 0xFFL", "lambda (a, b): a",
                              "print", "exec code", "x = ur'a'", "def f((a, b)): pass"])
        return self.expr(3)

    def assignment(self):
        r = self.r
        k = r.random()
        if k < 0.35:
            # annotated: a single target, a name, attribute or subscript
            target = self.single_target("ann")
            if self.chance(0.3):
                target = self.pick(["(a.b)", "[e][0]", "(e,)[0]", "(a)", "((a))", "a.b", "a[0]",
                                    "f().b", "(a)(b).c", "(a[0])", "((a)[0])", "((a).b)", "match",
                                    "type", "_", "(_)", "f()[0]", "'s'.x", "a.b[0]"])
                if self.miss(0.5):
                    # A parenthesised primary is no annotation target.
                    target = self.pick(["(a)[0]", "(a).b", "((a)).b", "(a, b)", "[a]", "*a",
                                        "a, b", "(a)[0].b", "(f()).b", "(a).b.c", "(a)[0][1]"])
            text = target + self.op() + ":" + self.op() + self.expr(2)
            if self.chance(0.5):
                text += self.op() + "=" + self.op() + (self.star_exprs(2) if self.chance(0.8) else
                                                       self.yield_expr(2))
            return text
        if k < 0.5:
            target = self.single_target("aug")
            if self.miss(0.1):
                target = self.pick(["(a, b)", "[a]", "*a", "a, b", "f()", "(a)"])
            return target + self.op() + self.pick(AUGOPS) + self.op() + self.expr(2)
        targets = [self.target_list(2, "assign") for _ in range(r.choice([1, 1, 1, 2]))]
        value = self.star_exprs(2) if self.chance(0.9) else self.yield_expr(2)
        return "".join(t + self.op() + "=" + self.op() for t in targets) + value

    def soft_keyword_stmt(self):
        """`match`, `case`, `type` and `_` used as ordinary names."""
        s = self.pick(SOFT)
        return self.pick([
            s + self.op() + "=" + self.op() + self.expr(2),
            s + self.op() + "(" + self.expr(1) + ")",
            s + self.op() + "[" + self.expr(1) + "]",
            s + self.op() + "." + self.name(),
            s + self.op() + "." + self.name() + self.op() + "=" + self.op() + "1",
            s + self.sp() + "-" + self.op() + self.expr(1, 12),
            s + self.op() + "*" + self.op() + self.expr(1, 12),
            s + self.op() + "," + self.op() + self.name() + self.op() + "=" + self.op() + "1, 2",
            s + self.sp() + "if" + self.sp() + s + self.sp() + "else" + self.sp() + s,
            s + self.op() + ":" + self.op() + s + self.op() + "=" + self.op() + s,
            "print" + self.op() + "(" + ", ".join(SOFT) + ")",
            s + self.sp() + "in" + self.sp() + s,
            s + self.sp() + "is" + self.sp() + "not" + self.sp() + s,
            "not" + self.sp() + s,
            s,
            s + self.sp() + s if self.miss(0.5) else s,
            "type" + self.sp() + "match" + self.op() + "=" + self.op() + "case",
            "match" + self.op() + "(" + "case" + ")" + self.op() + "." + "type",
        ])

    def header_line(self, line):
        return line + self.op() + ":"

    def block(self, depth, indent, out, stmts=None):
        """Appends the lines of a block at `indent` to `out` as (indent, text)."""
        r = self.r
        n = stmts or r.choice([1, 1, 2, 2, 3, 4])
        for i in range(n):
            if self.budget <= 0 and i:
                break
            if depth < 3 and self.chance(0.35):
                self.compound(depth, indent, out)
            else:
                line = self.simple_stmt()
                while self.chance(0.1):
                    line += self.op() + ";" + self.op() + self.simple_stmt()
                if self.chance(0.03):
                    line += self.op() + ";"
                out.append((indent, line))

    def body(self, depth, indent, out):
        """A suite: an indented block, or simple statements after the colon."""
        if self.chance(0.15):
            last_indent, header = out[-1]
            out[-1] = (last_indent, header + self.op() + self.simple_stmt())
            return
        unit = self.unit
        if self.mixed_units:
            unit = self.pick(["    ", "  ", "\t", " ", "\t ", "        ", " \t", "\t\t", "   "])
        self.block(depth + 1, indent + unit, out)

    def compound(self, depth, indent, out):
        r = self.r
        k = r.random()
        if self.focus == "match" and k < 0.5 or 0.9 < k:
            return self.match_stmt(depth, indent, out)
        if k < 0.15:
            out.append((indent, self.header_line("if" + self.sp() + self.named_expr())))
            self.body(depth, indent, out)
            for _ in range(r.choice([0, 0, 1, 2])):
                out.append((indent, self.header_line("elif" + self.sp() + self.named_expr())))
                self.body(depth, indent, out)
            if self.chance(0.3):
                out.append((indent, self.header_line("else")))
                self.body(depth, indent, out)
        elif k < 0.25:
            kw = "while" if self.chance(0.4) else ("async" + self.sp() + "for" if
                                                    self.chance(0.1) else "for")
            if kw == "while":
                head = "while" + self.sp() + self.named_expr()
            else:
                head = kw + self.sp() + self.target_list(2, "for") + self.sp() + "in" + \
                    self.sp() + self.star_exprs(2)
            out.append((indent, self.header_line(head)))
            self.loops += 1
            self.body(depth, indent, out)
            self.loops -= 1
            if self.chance(0.2):
                out.append((indent, self.header_line("else")))
                self.body(depth, indent, out)
        elif k < 0.4:
            out.append((indent, self.header_line("try")))
            self.body(depth, indent, out)
            star = self.chance(0.25)
            handlers = r.choice([0, 1, 1, 2])
            for i in range(handlers):
                head = "except"
                if star:
                    head += self.pick(["*", "*", " *", "* "]) + self.op() + self.expr(1, 1)
                elif self.chance(0.8) or i == 0 and self.miss(0.2):
                    head += self.sp() + self.pick([self.expr(1, 1), "(A, B)", "(A,)",
                                                   "A.B", "(A)"])
                if len(head) > 6 and self.chance(0.4):
                    head += self.sp() + "as" + self.sp() + self.name()
                if self.miss(0.05):
                    head = self.pick(["except A, B", "except*", "except* (A, B) as",
                                      "except A as b.c", "except*(A,)", "except *A, B"])
                out.append((indent, self.header_line(head)))
                self.body(depth, indent, out)
            if self.chance(0.2):
                out.append((indent, self.header_line("else")))
                self.body(depth, indent, out)
            if self.chance(0.4) or handlers == 0 and not self.miss(0.2):
                out.append((indent, self.header_line("finally")))
                self.body(depth, indent, out)
        elif k < 0.5:
            items = []
            for _ in range(r.randint(1, 3)):
                item = self.expr(2)
                if self.chance(0.5):
                    item += self.sp() + "as" + self.sp() + self.target_list(1, "with")
                items.append(item)
            body = (self.op() + "," + self.op()).join(items)
            if self.chance(0.3):
                body = self.bracketed("(", ")", lambda: body + ("," if self.chance(0.3) else ""))
            prefix = "async" + self.sp() if self.chance(0.1) else ""
            out.append((indent, self.header_line(prefix + "with" + self.sp() + body)))
            self.body(depth, indent, out)
        elif k < 0.75:
            for _ in range(r.choice([0, 0, 0, 1, 2])):
                out.append((indent, "@" + self.op() + self.expr(2, 0)))
            name = self.name()
            tparams = self.type_params() if self.chance(0.15) else ""
            if self.chance(0.3):
                args = ""
                if self.chance(0.6):
                    args = self.bracketed("(", ")", lambda: self.arguments(1))
                out.append((indent, self.header_line("class" + self.sp() + name + tparams + args)))
                self.body(depth, indent, out)
            else:
                prefix = "async" + self.sp() if self.chance(0.2) else ""
                params = self.bracketed("(", ")", lambda: self.params())
                ret = self.op() + "->" + self.op() + self.expr(1, 1) if self.chance(0.25) else ""
                out.append((indent, self.header_line(prefix + "def" + self.sp() + name + tparams +
                                                     self.op() + params + ret)))
                self.func += 1
                self.body(depth, indent, out)
                self.func -= 1
        else:
            out.append((indent, self.header_line("if" + self.sp() + self.named_expr())))
            self.body(depth, indent, out)

    def named_expr(self):
        if self.chance(0.1):
            return self.name(False) + self.op() + ":=" + self.op() + self.expr(2, 1)
        return self.expr(3)

    # -- match ---------------------------------------------------------------

    def match_stmt(self, depth, indent, out):
        r = self.r
        subject = self.pick([self.expr(2, 1), self.expr(2, 1), "x, y", "*a, b", "(x)", "-x",
                             "[x]", "{x}", "x if y else z", "match", "case", "not x", "x := 1"
                             if self.miss(0.3) else "x", "(x := 1)", "await x", "f(x)", "x,"])
        out.append((indent, self.header_line("match" + self.sp() + subject)))
        unit = self.unit
        inner = indent + unit
        for _ in range(r.randint(1, 3)):
            head = "case" + self.sp() + self.pattern_top()
            if self.chance(0.15):
                head += self.sp() + "if" + self.sp() + self.named_expr()
            out.append((inner, self.header_line(head)))
            self.body(depth + 1, inner, out)

    def pattern_top(self):
        k = self.r.random()
        if k < 0.15:
            items = [self.pattern(2, seq=True) for _ in range(self.r.randint(1, 3))]
            text = (self.op() + "," + self.op()).join(items)
            return text + ("," if len(items) == 1 and self.chance(0.6) else "")
        return self.pattern(3)

    def pattern(self, d, seq=False):
        """An or-pattern, possibly with `as`; a star pattern in a sequence."""
        r = self.r
        if seq and self.chance(0.08):
            return "*" + self.pick(["rest", "_", "a"] + (["a.b", "1"] if self.miss(0.3) else []))
        alts = [self.closed_pattern(d) for _ in range(r.choice([1, 1, 1, 2, 3]))]
        text = (self.op() + "|" + self.op()).join(alts)
        if self.chance(0.1):
            target = self.name() if not self.miss(0.2) else self.pick(["_", "a.b", "(a)", "*a"])
            text += self.sp() + "as" + self.sp() + target
        return text

    def closed_pattern(self, d):
        r = self.r
        k = r.random()
        if d <= 0 or not self.spend():
            k = r.random() * 0.5
        if k < 0.15:
            return self.literal_pattern()
        if k < 0.25:
            return self.name(False) if self.chance(0.8) else self.pick(["match", "case", "type"])
        if k < 0.33:
            if self.miss(0.25):
                # The wildcard never begins a longer pattern.
                return self.pick(["_.x", "_()", "_.x.y", "_(a)", "_[0]" , "_ as _"])
            return "_"
        if k < 0.42:
            return self.value_name()
        if k < 0.5:
            return self.bracketed("(", ")", lambda: self.pattern(d - 1))
        if k < 0.65:
            opening, closing = self.pick([("[", "]"), ("(", ")")])
            return self.bracketed(opening, closing, lambda: self.seq_patterns(d - 1))
        if k < 0.78:
            return self.bracketed("{", "}", lambda: self.mapping_items(d - 1))
        return self.class_pattern(d - 1)

    def literal_pattern(self):
        k = self.r.random()
        if k < 0.3:
            return self.pick(["", "", "-"]) + self.number()
        if k < 0.45:
            re = self.pick(["1", "-1", "0", "1.5", "-0.0"])
            return re + self.op() + self.pick("+-") + self.op() + self.pick(["2j", "0j", "1.5J"]
                                                                           if not self.miss(0.2)
                                                                           else ["2", "x", "1e1"])
        if k < 0.7:
            parts = [self.string(allow_bytes=False) for _ in range(self.r.choice([1, 1, 2]))]
            if self.miss(0.1):
                parts.append(self.pick(["f'x'", "f'{x}'", "b'x'", "rb'x'"]))
            return self.op().join(parts)
        return self.pick(["None", "True", "False", "b'x'", "-1j", "1_0", "0x1f", "-x"
                          if self.miss(0.2) else "1", "1+1" if self.miss(0.2) else "2j",
                          "..." if self.miss(0.2) else "None"])

    def value_name(self):
        parts = [self.name(False) for _ in range(self.r.randint(2, 3))]
        if self.chance(0.2):
            parts[0] = self.pick(SOFT)
        return (self.op() + "." + self.op()).join(parts)

    def seq_patterns(self, d):
        items = [self.pattern(d, seq=True) for _ in range(self.r.choice([0, 1, 2, 3]))]
        text = (self.op() + "," + self.op()).join(items)
        if len(items) == 1 and self.chance(0.5) or items and self.chance(0.1):
            text += ","
        return text

    def mapping_items(self, d):
        r = self.r
        items = []
        for _ in range(r.choice([0, 1, 2])):
            key = self.pick([self.literal_pattern(), self.value_name(), "'k'", "1", "None",
                             "-1", "1+2j"] + (["a", "_", "(a)", "f()", "[1]"] if self.miss(0.3)
                                              else []))
            items.append(key + self.op() + ":" + self.op() + self.pattern(d))
        if self.chance(0.25):
            rest = "**" + self.pick(["rest", "r"] + (["_", "1", "a.b"] if self.miss(0.3) else []))
            if self.miss(0.1):
                items.insert(0, rest)
            else:
                items.append(rest)
        text = (self.op() + "," + self.op()).join(items)
        return text + ("," if items and self.chance(0.1) else "")

    def class_pattern(self, d):
        r = self.r
        cls = self.pick(["C", "a.C", "int", "match", "case", "type", "a.b.C", "str"])
        if self.miss(0.1):
            cls = self.pick(["_", "_.C", "C()", "1", "f'x'", "(C)", "C[0]"])

        def args():
            items = []
            for _ in range(r.choice([0, 1, 2])):
                items.append(self.pattern(d))
            for _ in range(r.choice([0, 0, 1, 2])):
                key = self.name(False) if not self.miss(0.2) else self.pick(["_", "a.b", "1", "*a"])
                items.append(key + self.op() + "=" + self.op() + self.pattern(d))
            if self.miss(0.1) and items:
                items.append(self.pick(["_", "a", "*a", "**k", "_=1"]))
            text = (self.op() + "," + self.op()).join(items)
            return text + ("," if items and self.chance(0.1) else "")
        return cls + self.op() + self.bracketed("(", ")", args)

    # -- files ---------------------------------------------------------------

    def program(self):
        r = self.r
        self.unit = self.pick(["    ", "    ", "  ", "\t", " ", "\t ", "        ", " \t"])
        self.mixed_units = self.chance(0.3)
        lines = []
        self.block(0, "", lines, stmts=r.randint(1, 6))
        return lines


def _escape_quote(text, quote):
    """Escapes each bare `quote` in literal text (one not already escaped)."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(text[i:i + 2])
            i += 2
            continue
        if c == "\\":
            out.append("\\\\")
        elif c == quote:
            out.append("\\" + c)
        elif c == NL:
            out.append("\\" + NL)
        else:
            out.append(c)
        i += 1
    return "".join(out)


def _restore_named_escapes(text):
    r"""After doubling braces, put back the single braces of \N{...} escapes."""
    out = []
    i = 0
    while i < len(text):
        if text.startswith("\\\\", i):
            out.append("\\\\")
            i += 2
        elif text.startswith("\\N{{", i):
            end = text.find("}}", i)
            if end < 0:
                out.append(text[i:])
                break
            out.append("\\N{" + text[i + 4:end] + "}")
            i = end + 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


# -- rendering -------------------------------------------------------------------


class Layout:
    """Turns generated lines into file text: line ends, indentation spelling,
    continuations, comments and blank lines."""

    def __init__(self, r):
        self.r = r
        mode = r.random()
        self.eol_mode = ("\n" if mode < 0.55 else "\r\n" if mode < 0.75 else
                         "\r" if mode < 0.85 else None)
        self.tight = r.random() < 0.3  # more glued tokens

    def eol(self):
        if self.eol_mode:
            return self.eol_mode
        return self.r.choice(["\n", "\r\n", "\r"])

    def ws(self):
        return self.r.choice(["", " ", "  ", "    ", "\t", " \t", "\f", "        "])

    def continuation(self):
        return self.r.choice([" \\", "\\", "\t\\"]) + self.eol() + self.ws()

    def mark(self, m, prev, nxt, eol):
        """Text for one separator mark between `prev` and `nxt`."""
        r = self.r
        k = r.random()
        if m == NL:
            return eol
        inside = m in (BSP, BOP)
        if inside and k < 0.07:
            tail = r.choice(["", "", "  # c", " #", "\t# \u00e9"])
            return tail + eol + self.ws()
        if k < 0.1 and inside or k < 0.035:
            return self.continuation()
        if m in (SP, BSP):
            glue_ok = nxt[:1] and not (nxt[:1].isalnum() or nxt[:1] in "_\\" or ord(nxt[0]) > 127) \
                and not (prev[-1:].isalnum() and nxt[:1] in "'\"" and not _keyword_before(prev))
            if glue_ok and k < (0.3 if self.tight else 0.1):
                return ""
            return r.choice([" "] * 12 + ["  ", "\t", "\f", " \f "])
        if k < (0.75 if self.tight else 0.5):
            return ""
        return r.choice([" "] * 10 + ["  ", "\t", "\f"])

    def glue(self, prev):
        """Whether a keyword goes right after `prev`, with no space."""
        k = self.r.random()
        if prev[-1:].isdigit() and _number_before(prev):
            return k < 0.45
        return prev[-1:] in ")]}'\"" and k < 0.15

    def line(self, text, eol):
        out = []
        pieces = _split_marks(text)
        skip = False
        for i, p in enumerate(pieces):
            if len(p) != 1 or p not in MARKS:
                out.append(p)
                continue
            if skip and p in (SP, BSP):
                skip = False
                continue
            prev = "".join(out[-3:])
            if p == GL:
                skip = self.glue(prev)
                continue
            j = i + 1
            while j < len(pieces) and len(pieces[j]) == 1 and pieces[j] in MARKS:
                j += 1
            out.append(self.mark(p, prev, pieces[j] if j < len(pieces) else "", eol))
        return "".join(out)

    def respell(self, indent):
        """The same columns with tabs as 8 but not with tabs as 1, or the
        other way round."""
        return self.r.choice([indent.replace("\t", " " * 8), indent.replace(" " * 8, "\t"),
                              indent.replace("\t", "   \t"), indent.replace("\t", " \t"),
                              "\f" + indent, indent.replace("    ", "\t"),
                              indent.replace("\t", "    ")])

    def indent(self, indent):
        r = self.r
        k = r.random()
        if not indent or k > 0.04:
            return indent
        if k < 0.005:
            return self.respell(indent)
        if k < 0.03:
            return "\f" + indent
        if k < 0.033:
            return r.choice([indent[:-1], indent + " ", indent + "\t", " " + indent])
        return indent

    def render(self, lines):
        r = self.r
        out = []
        if r.random() < 0.03:
            out.append("\ufeff")
        if r.random() < 0.05:
            out.append(r.choice(["# -*- coding: latin-1 -*-", "#!/usr/bin/env python",
                                 "# coding=utf-8", "\\", ""]) + self.eol())
        for indent, text in lines:
            eol = self.eol()
            k = r.random()
            if k < 0.05:
                out.append(r.choice(["", " ", "\t", "\f", "  # c", "# c", "\t# x",
                                     " " * r.randint(1, 12) + "#"]) + self.eol())
            if r.random() < 0.03:
                # A continuation right after the indentation: CPython measures
                # that whitespace with tabs as 8 for both of its counts.
                # The whitespace after it adds to the indentation.
                spelt = self.respell(indent) if r.random() < 0.5 else indent
                after = ""
                k = r.random()
                if k < 0.3:
                    cut = r.randrange(len(spelt) + 1)
                    spelt, after = spelt[:cut], spelt[cut:]
                elif k < 0.33:
                    after = r.choice([" ", "\t", "   ", "\f"])
                out.append(spelt + "\\" + eol + after)
            else:
                out.append(self.indent(indent))
            out.append(self.line(text, eol))
            if r.random() < 0.04:
                out.append(r.choice(["  # comment", "#", " # \u00e9", "\t#x", " ", "\t", "\f"]))
            out.append(eol)
        if out and r.random() < 0.15:
            out.pop()  # no line end at the end of the file
        elif r.random() < 0.05:
            out.append(r.choice([" ", "\t", "\f", "# end", "\\", "    ", "\\" + self.eol()]))
        return "".join(out)


def _split_marks(text):
    out = []
    start = 0
    for i, c in enumerate(text):
        if c in MARKS:
            if i > start:
                out.append(text[start:i])
            out.append(c)
            start = i + 1
    if start < len(text):
        out.append(text[start:])
    return out


def _number_before(prev):
    """Whether the word that `prev` ends in is a number."""
    i = len(prev)
    while i > 0 and (prev[i - 1].isalnum() or prev[i - 1] in "_."):
        i -= 1
    return prev[i:i + 1].isdigit() or prev[i:i + 1] == "." and prev[i + 1:i + 2].isdigit()


def _keyword_before(prev):
    i = len(prev)
    while i > 0 and prev[i - 1].isalnum():
        i -= 1
    return prev[i:] in ("and", "or", "not", "in", "is", "if", "else", "return", "yield", "case",
                        "match", "assert", "await", "del", "elif", "from", "import", "lambda",
                        "raise", "while", "with", "for", "as")


# -- whole programs ----------------------------------------------------------------

DEEP_KINDS = {
    # kind: counts at which CPython's or our limits lie
    "unary": [5959, 5966, 5999, 6000],
    "not": [5959, 5966, 5999, 6000],
    "lambda": [2983, 2999, 3000],
    "power": [2984, 3000, 3001],
    "elif": [5965, 5998, 5999],
    "brackets": [193, 199, 200, 201],
    "compare": [193, 199, 200],
    "fstrings": [149, 150, 151],
    "blocks": [99, 100, 101],
    "attributes": [4998, 9995, 9997, 9998],
    "binary": [4998, 9995, 9997, 9998],
    "calls": [4998, 5998, 6000],
    "ternary": [2990, 2999, 3000],
    "subscripts": [193, 199, 200, 201],
    "dicts": [193, 199, 200, 201],
    "lambda_defaults": [1490, 1500, 2983, 2999, 3000],
    "prefix_and_brackets": [193, 199, 200, 1000, 5966],
}


def deep_program(r):
    kind = r.choice(sorted(DEEP_KINDS))
    if r.random() < 0.75:
        n = r.choice(DEEP_KINDS[kind]) + r.randint(-3, 3)
    else:
        n = r.randint(1, max(DEEP_KINDS[kind]) + 10)
    n = max(n, 1)
    depth = r.choice([0, 0, 0, 1, 2, 3])
    prefix = ""
    for i in range(depth):
        prefix += "    " * i + r.choice(["def f():", "class C:", "if x:", "for a in b:",
                                         "with a:", "async def g():", "while 1:"]) + "\n"
    ind = "    " * depth
    where = r.choice(["x = %s", "%s", "f(%s)", "[%s]", "return %s", "x: %s", "assert %s",
                      "f'{%s}'", "del %s", "y = [1, %s]", "print(%s, end='')"])
    if kind in ("unary", "not"):
        if kind == "not":
            ops = " ".join(["not"] * n) + " "
        else:
            ops = "".join(r.choice("-+~") if r.random() < 0.3 else "-" for _ in range(n))
        body = ops + r.choice(["1", "x", "(1)", "f()"])
    elif kind == "lambda":
        body = "lambda: " * n + "1"
    elif kind == "power":
        body = "**".join(["a"] * (n + 1))
    elif kind == "ternary":
        body = " if b else ".join(["a"] * (n + 1))
    elif kind == "brackets":
        shape = r.choice(["(", "[", "{", "mixed"])
        opens = [r.choice("([{") if shape == "mixed" else shape for _ in range(n)]
        close = {"(": ")", "[": "]", "{": "}"}
        inner = r.choice(["", "1", "a", "a,", "*a,"])
        body = "".join(opens) + inner + "".join(close[o] for o in reversed(opens))
    elif kind == "compare":
        body = "(a < " * n + "b" + ")" * n
    elif kind == "fstrings":
        body = "1"
        for i in range(n):
            q = r.choice(["'", '"'])
            body = "f%s{%s}%s" % (q, body, q)
    elif kind == "attributes":
        body = "a" + ".b" * n
    elif kind == "binary":
        body = r.choice(["+", "*", " and ", " | "]).join(["a"] * (n + 1))
    elif kind == "calls":
        body = "f" + r.choice(["()", "[0]", "(x)"]) * n
    elif kind == "subscripts":
        body = "a[" * n + r.choice(["0", "1:2", "*b", "x:=1"]) + "]" * n
    elif kind == "dicts":
        body = "{1: " * n + "1" + "}" * n
    elif kind == "lambda_defaults":
        body = "lambda x=" * n + "1" + ": 1" * n
    elif kind == "prefix_and_brackets":
        opens = [r.choice(["-", "not ", "~", "(", "[", "+"]) for _ in range(n)]
        close = {"(": ")", "[": "]"}
        body = "".join(opens) + "x" + "".join(close.get(o, "") for o in reversed(opens))
    elif kind == "elif":
        text = "if x:\n    pass\n" + "elif x:\n    pass\n" * n
        return prefix.replace("\n", "\n") + "".join(ind + l + "\n" for l in text.splitlines())
    else:  # blocks
        text = ""
        for i in range(n):
            text += " " * i + "if x:\n"
        text += " " * n + "pass\n"
        return text
    return prefix + ind + (where % body) + "\n"


def near_miss_edit(r, text):
    """One small edit of rendered text."""
    if not text:
        return r.choice(["\\", "0else", "'", "f'{'", "match x:", "\t"])
    pos = r.randrange(len(text) + 1)
    k = r.random()
    if k < 0.25:
        return text[:pos] + text[pos + 1:]
    if k < 0.55:
        piece = r.choice(["else", "0", "_", ":", "=", "!r", "{", "}", "\\", "\t", " ", "\r", "\n",
                          "\f", "'", '"', "f'", "rb", "\\N{", "\\x", "(", ")", "*", "**", ",", "|",
                          " as ", "case ", "match ", "type ", "lambda", ":=", "->", ".", "e", "j",
                          "0x", "0o", "09", "\\\n", "#", ";", "if", "1", " _", "=}", "!", "[", "]",
                          "\r\n", "    ", "\u00e9", "\u00a0", "\x00", "\udcff"])
        return text[:pos] + piece + text[pos:]
    if k < 0.65:
        return text[:pos] + text[pos:pos + 1] * 2 + text[pos + 1:]
    if k < 0.75 and pos + 1 < len(text):
        return text[:pos] + text[pos + 1] + text[pos] + text[pos + 2:]
    if k < 0.88:
        # Respell the indentation of one line.
        lines = text.splitlines(keepends=True)
        i = r.randrange(len(lines))
        body = lines[i].lstrip(" \t\f")
        lead = lines[i][:len(lines[i]) - len(body)]
        lead = r.choice([lead.replace("\t", " " * 8), lead.replace(" " * 8, "\t"),
                         lead.replace("\t", " " * 4), lead + " ", lead[1:], "\t" + lead,
                         lead.replace(" ", "\t", 1), "\f" + lead, lead + "\\\n"])
        lines[i] = lead + body
        return "".join(lines)
    # Change one line end.
    ends = [i for i, c in enumerate(text) if c in "\r\n"]
    if not ends:
        return text + r.choice(["\n", "\r", "\r\n"])
    i = r.choice(ends)
    size = 2 if text.startswith("\r\n", i) else 1
    return text[:i] + r.choice(["\n", "\r", "\r\n", "", "\\\n", " \\\r"]) + text[i + size:]


def generate(seed, index, edits=True):
    """The text of program `index` of `seed`."""
    r = random.Random("%s:%d" % (seed, index))
    if r.random() < 0.02:
        return deep_program(r)
    g = Gen(r)
    text = Layout(r).render(g.program())
    if r.random() < 0.3 and edits:
        for _ in range(r.choice([1, 1, 2])):
            text = near_miss_edit(r, text)
    return text


def write(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("utf-8", "surrogateescape"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out", nargs="?")
    ap.add_argument("--seed", default="1")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--index", type=int)
    args = ap.parse_args()
    if args.index is not None:
        print(repr(generate(args.seed, args.index)))
        return 0
    if not args.out:
        ap.error("give OUT or --index")
    os.makedirs(args.out, exist_ok=True)
    for i in range(args.count):
        write(os.path.join(args.out, "g%07d.py" % i), generate(args.seed, i))
    return 0


if __name__ == "__main__":
    sys.exit(main())
