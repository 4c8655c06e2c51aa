#!/usr/bin/env python3
"""Fails on a lambda built inside a co_await'ed expression.

GCC 12 destroys such a closure twice once the coroutine resumes: its captures (a QString, a
shared pointer, a std::function) are released twice and the heap is corrupted later, far
from the cause. A callback is built as a named local before the co_await instead. Other
temporaries (strings, by-value parameters) are destroyed once and are not flagged.

Usage: check-coawait-lambdas.py DIR_OR_FILE...   (exit 1 and one line per finding)
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".cpp", ".h", ".hpp", ".cc"}
# A lambda introducer: a capture list not right after a name, ")", "]" or ">" (which would make
# it a subscript), then a parameter list, a body, "mutable" or a return type.
LAMBDA = re.compile(r"(?<![\w\)\]>])\[[^\[\]]*\]\s*(?:\(|\{|mutable\b|->)")


def strip_comments_and_strings(text: str) -> str:
    """Blanks comments and literals but keeps every newline, so offsets map to lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def awaited_expressions(code: str):
    """Yields (offset, text) of each co_await operand up to the end of its full expression."""
    for m in re.finditer(r"\bco_await\b", code):
        depth = 0
        j = m.end()
        while j < len(code):
            ch = code[j]
            if ch in "([{":
                depth += 1
            elif ch in ")]}":
                if depth == 0:
                    break
                depth -= 1
            elif ch == ";" and depth == 0:
                break
            j += 1
        yield m.start(), code[m.end():j]


def findings(path: pathlib.Path):
    code = strip_comments_and_strings(path.read_text(encoding="utf-8", errors="replace"))
    for offset, expression in awaited_expressions(code):
        if LAMBDA.search(expression):
            line = code.count("\n", 0, offset) + 1
            yield f"{path}:{line}: a lambda built inside a co_await'ed expression " \
                  "(GCC 12 destroys it twice); build it as a named local first"


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = []
    for arg in argv[1:]:
        root = pathlib.Path(arg)
        files = [root] if root.is_file() else sorted(
            p for p in root.rglob("*") if p.suffix in SOURCE_SUFFIXES)
        for path in files:
            found.extend(findings(path))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
