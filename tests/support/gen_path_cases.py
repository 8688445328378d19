#!/usr/bin/env python3
"""Writes the path-normalisation reference table used by text_path_test.cpp.

Run once; the output is committed as tests/data/support/path_normalize_cases.txt
(one "INPUT<TAB>EXPECTED" line per case). posixpath.normpath is the oracle.
It is only a partial one: normpath also removes doubled separators, a
trailing separator and a final "." or ".." component, which the program's
normaliser keeps on purpose, so such paths are not generated here.
"""
import posixpath
import random
import sys

COMPONENTS = ["a", "b", "cc", "d.e", ".", "..", "..", "\u00e9t\u00e9", "x y"]


def wanted(path):
    parts = path.split("/")
    body = parts[1:] if path.startswith("/") else parts
    return (
        path not in ("", "/")
        and "" not in body
        and body[-1] not in (".", "..")
    )


def main():
    rng = random.Random(7)
    seen = set()
    fixed = ["/../a", "/../../a/b", "/a/../../b", "../a", "a/../../b", "a/./b", "a/b/../c",
             "/x/y/../z", "./a", "./../a", "/./a", "a/b/../../c", "/a/b/../../../c/d"]
    out = sys.stdout
    for path in fixed:
        seen.add(path)
        out.write("%s\t%s\n" % (path, posixpath.normpath(path)))
    while len(seen) < 300:
        comps = [rng.choice(COMPONENTS) for _ in range(rng.randint(1, 7))]
        path = ("/" if rng.random() < 0.4 else "") + "/".join(comps)
        if path in seen or not wanted(path):
            continue
        seen.add(path)
        out.write("%s\t%s\n" % (path, posixpath.normpath(path)))


if __name__ == "__main__":
    main()
