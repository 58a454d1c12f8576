#!/usr/bin/env python3
"""Lists the program's user-visible texts, or checks a translation file against them.

The texts are the string literals holding Chinese in the window code (adjacent literals joined,
comments skipped) and the ring quality names. With --check FILE.ts, reports every text the file
lacks or leaves untranslated, and every text it holds that the code no longer uses; exit 1 then.
"""
import argparse
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

HAN = re.compile(r"[\u4e00-\u9fff]")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\", "'": "'"}


def unescape(text):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(0)), text)


def strip_comments(code):
    # Keeps string literals intact while dropping // and /* */ comments.
    out, i, n = [], 0, len(code)
    while i < n:
        if code.startswith("//", i):
            i = code.find("\n", i)
            i = n if i < 0 else i
        elif code.startswith("/*", i):
            j = code.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif code[i] == '"':
            m = LITERAL.match(code, i)
            if not m:
                out.append(code[i])
                i += 1
                continue
            out.append(m.group(0))
            i = m.end()
        else:
            out.append(code[i])
            i += 1
    return "".join(out)


def texts_in(code):
    code = strip_comments(code)
    found, pos = [], 0
    while True:
        m = LITERAL.search(code, pos)
        if not m:
            return found
        parts, end = [unescape(m.group(1))], m.end()
        while True:  # adjacent literals are one text
            nxt = re.compile(r'\s*"((?:[^"\\\n]|\\.)*)"').match(code, end)
            if not nxt:
                break
            parts.append(unescape(nxt.group(1)))
            end = nxt.end()
        text = "".join(parts)
        if HAN.search(text):
            found.append(text)
        pos = end


def source_texts(root):
    files = sorted((root / "app").rglob("*.cpp")) + sorted((root / "app").rglob("*.h"))
    files.append(root / "ring" / "uRingRules.h")
    texts = []
    for f in files:
        if f.name == "uRingRules.h":
            code = f.read_text(encoding="utf-8")
            block = code[code.index("kRingQualities[]"):]
            block = block[: block.index("};")]
            texts += texts_in(block)
        else:
            texts += texts_in(f.read_text(encoding="utf-8"))
    return list(dict.fromkeys(texts))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--check")
    args = parser.parse_args()
    texts = source_texts(pathlib.Path(args.root))
    if not texts:
        print("no texts found", file=sys.stderr)
        return 1
    if not args.check:
        for t in texts:
            print(repr(t))
        return 0
    messages = {}
    for m in ET.parse(args.check).getroot().iter("message"):
        tr = m.find("translation")
        messages[m.findtext("source")] = (
            tr.text if tr is not None and tr.get("type") != "unfinished" else None
        )
    bad = 0
    for t in texts:
        if t not in messages:
            print(f"missing: {t!r}")
            bad += 1
        elif not messages[t] or messages[t] == t:
            print(f"untranslated: {t!r}")
            bad += 1
    for t in messages:
        if t not in texts:
            print(f"unused: {t!r}")
            bad += 1
    print(f"{len(texts)} texts, {bad} problems")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
