#!/usr/bin/env python3
"""Checks that every library includes only the libraries below it.

Each top folder is a library (or a set of programs); LOWER names the folders each may include
from besides itself, the same direction its CMake target links. Engine folders include no Qt
header. Prints every include against the direction and exits 1 when there is one.
"""
import pathlib
import re
import sys

ENGINE = {"platform", "sound", "decoders", "analysis", "ring", "player", "session", "online",
          "phone", "link", "addins"}
LOWER = {
    "platform": set(),
    "sound": {"platform"},
    "decoders": {"platform"},
    "analysis": {"decoders", "platform"},
    "ring": {"decoders", "platform"},
    "player": {"ring", "decoders", "sound", "platform"},
    "session": {"ring", "decoders", "platform"},
    "online": {"platform"},
    "phone": {"online", "ring", "decoders", "platform"},
    "link": {"platform"},
    "addins": {"player", "decoders", "sound", "platform"},
    "skin": {"platform"},
    "translations": {"skin"},
    "app": {"session", "analysis", "player", "ring", "decoders", "sound", "online", "phone",
            "link", "platform", "skin", "translations"},
    # The programs: every library, never the window's own units.
    "tools": {"session", "analysis", "player", "ring", "decoders", "sound", "online", "phone",
              "link", "platform", "skin", "translations"},
}
OURS = re.compile(r'^\s*#\s*include\s+"([a-z]+)/', re.M)
QT = re.compile(r"^\s*#\s*include\s+<Q", re.M)
# The main window's test seam: only the tests and the test-script driver reach its controls.
SEAM = re.compile(r'^\s*#\s*include\s+"app/scripted/uWindowSeam\.h"', re.M)
SEAM_USERS = ("tests", "app/scripted")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    problems = []
    for folder, lower in LOWER.items():
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or not path.is_file():
                continue
            code = path.read_text(encoding="utf-8", errors="replace")
            name = path.relative_to(root)
            for m in OURS.finditer(code):
                target = m.group(1)
                if target != folder and target in LOWER and target not in lower:
                    line = code.count("\n", 0, m.start()) + 1
                    problems.append(f"{name}:{line}: {folder}/ includes {target}/")
            if folder in ENGINE:
                for m in QT.finditer(code):
                    line = code.count("\n", 0, m.start()) + 1
                    problems.append(f"{name}:{line}: {folder}/ includes a Qt header")
    for folder in LOWER:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or not path.is_file():
                continue
            name = path.relative_to(root)
            if any(name.parts[: len(u.split("/"))] == tuple(u.split("/")) for u in SEAM_USERS):
                continue
            code = path.read_text(encoding="utf-8", errors="replace")
            for m in SEAM.finditer(code):
                line = code.count("\n", 0, m.start()) + 1
                problems.append(f"{name}:{line}: only tests reach the window's controls")
    for p in problems:
        print(p)
    print(f"{len(problems)} includes against the direction")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
