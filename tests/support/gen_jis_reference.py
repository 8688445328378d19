#!/usr/bin/env python3
"""Writes tests/data/support/jis_reference.txt from Python's 'shift_jis' and
'euc_jp' codecs: every character that the two encodings share or hold alone.

One line per character:  code-point  shift-jis  euc-jp  round-trip
(hex; '-' where the encoding has no such character). Decoding the bytes
gives the code point; when round-trip is 1, encoding the code point gives
exactly these bytes in both columns, and a code point not listed with
round-trip 1 (besides U+0000) has no encoding.

Sections: ASCII, half-width katakana (JIS X 0201), every mapped JIS X 0208
code (both encodings), every mapped JIS X 0212 code (EUC-JP 0x8F only).

Where the program follows the Unicode Consortium's JIS0208.TXT and Python
does not, the line is written as the program must behave:
  JIS X 0208 0x2140 (Shift-JIS 81 5F, EUC-JP A1 C0): U+005C, which encodes
  back as the ASCII byte 5C (Python: U+FF3C FULLWIDTH REVERSE SOLIDUS).
Python's one-way encoder fallbacks (U+00A5 and U+203E to 5C and 7E) are not
taken: JIS X 0201 maps only ASCII and U+FF61-U+FF9F here.

Run once from the repository root:  python3 tests/support/gen_jis_reference.py
"""
import os

JIS = range(0x21, 0x7F)
OVERRIDES = {0x2140: 0x005C}


def encodes_to(cp, codec, raw):
    try:
        return chr(cp).encode(codec) == raw
    except UnicodeEncodeError:
        return False


def main():
    lines = []

    def add(cp, sjis, euc, rt):
        lines.append('%04X %s %s %d' % (cp, sjis.hex().upper() if sjis else '-',
                                        euc.hex().upper() if euc else '-', rt))

    for b in range(0x80):
        raw = bytes([b])
        assert raw.decode('shift_jis') == chr(b) == raw.decode('euc_jp')
        add(b, raw, raw, 1)
    for b in range(0xA1, 0xE0):
        sj, eu = bytes([b]), bytes([0x8E, b])
        cp = ord(sj.decode('shift_jis'))
        assert cp == ord(eu.decode('euc_jp')) == 0xFF61 + b - 0xA1
        add(cp, sj, eu, 1)

    count = 0
    for row in JIS:
        for cell in JIS:
            eu = bytes([row | 0x80, cell | 0x80])
            try:
                ch = eu.decode('euc_jp')
            except UnicodeDecodeError:
                continue
            sj = ch.encode('shift_jis')
            assert len(sj) == 2 and sj.decode('shift_jis') == ch
            code = (row << 8) | cell
            if code in OVERRIDES:
                add(OVERRIDES[code], sj, eu, 0)
            else:
                assert encodes_to(ord(ch), 'euc_jp', eu)
                add(ord(ch), sj, eu, 1)
            count += 1
    assert count == 6879

    count = 0
    for row in JIS:
        for cell in JIS:
            eu = bytes([0x8F, row | 0x80, cell | 0x80])
            try:
                ch = eu.decode('euc_jp')
            except UnicodeDecodeError:
                continue
            rt = 1 if encodes_to(ord(ch), 'euc_jp', eu) else 0
            # Only the tilde (0x2237) is shadowed, by ASCII 7E.
            assert rt == 1 or ord(ch) == 0x7E
            if rt:  # a JIS X 0212 character has no Shift-JIS form
                try:
                    ch.encode('shift_jis')
                    assert False, hex(ord(ch))
                except UnicodeEncodeError:
                    pass
            add(ord(ch), None, eu, rt)
            count += 1
    assert count == 6067

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'support',
                        'jis_reference.txt')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print('wrote', os.path.normpath(path), len(lines), 'lines')


if __name__ == '__main__':
    main()
