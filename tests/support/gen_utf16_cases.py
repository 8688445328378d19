#!/usr/bin/env python3
"""Writes the UTF-16 <-> UTF-8 reference table used by text_convert_test.cpp.

Run once; the output is committed as tests/data/support/utf16_cases.txt.
Python's codecs are the oracle. Lines: ORDER UTF16_HEX UTF8_HEX ROUNDTRIP
  ORDER      le or be
  UTF16_HEX  source units as bytes in that order ("-" for empty)
  UTF8_HEX   expected UTF-8 ("-" for empty); lone surrogates decode to U+FFFD
  ROUNDTRIP  1 when UTF-8 -> UTF-16 must give the same bytes back (no lone
             surrogates in the source), else 0
"""
import random
import sys

POOL = (
    [chr(c) for c in range(0x20, 0x7F)] * 3
    + [chr(c) for c in (0x00, 0x01, 0x7F, 0x80, 0xE9, 0xFF, 0x100, 0x7FF, 0x800,
                        0x3000, 0x65E5, 0x672C, 0xD7FF, 0xE000, 0xFF61, 0xFFFD, 0xFFFE,
                        0xFFFF, 0x10000, 0x1F600, 0x10FFFF)]
)
SURROGATES = [0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00]


def hexs(b):
    return b.hex() if b else "-"


def units_to_bytes(units, order):
    return b"".join(u.to_bytes(2, "little" if order == "le" else "big") for u in units)


def str_units(s):
    b = s.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(b[i:i + 2], "little") for i in range(0, len(b), 2)]


def emit(out, units, order, lone):
    data = units_to_bytes(units, order)
    text = data.decode("utf-16-" + order, "replace")
    out.write("%s %s %s %d\n" % (order, hexs(data), hexs(text.encode("utf-8")), 0 if lone else 1))


def main():
    rng = random.Random(20240611)
    out = sys.stdout
    fixed = [
        [], [0x41], [0xE9], [0x65E5, 0x672C], [0xD83D, 0xDE00], [0xDBFF, 0xDFFF],
        [0xD800, 0xDC00], [0xFFFF], [0x0000], [0x7FF, 0x800],
    ]
    lone = [
        [0xD800], [0xDC00], [0xD800, 0x41], [0x41, 0xDFFF, 0x42], [0xD83D, 0xD83D, 0xDE00],
        [0xDE00, 0xD83D], [0xD800, 0xD800], [0x41, 0xDBFF],
    ]
    for order in ("le", "be"):
        for units in fixed:
            emit(out, units, order, False)
        for units in lone:
            emit(out, units, order, True)
        for _ in range(60):
            s = "".join(rng.choice(POOL) for _ in range(rng.randint(1, 12)))
            emit(out, str_units(s), order, False)
        for _ in range(30):
            units = str_units("".join(rng.choice(POOL) for _ in range(rng.randint(0, 6))))
            for _ in range(rng.randint(1, 3)):
                units.insert(rng.randint(0, len(units)), rng.choice(SURROGATES))
            # A pair that the insertion happened to complete is still a pair.
            emit(out, units, order, True)


if __name__ == "__main__":
    main()
