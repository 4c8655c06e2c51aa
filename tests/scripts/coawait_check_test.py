#!/usr/bin/env python3
"""The co_await lambda check flags the shape GCC 12 miscompiles and nothing else."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-coawait-lambdas.py"

CASES = [
    # (name, source, flagged)
    ("capture in call", "auto a = co_await ask(t, [text](W* w) { w->say(text); });", True),
    ("spread over lines", "const A a =\n    co_await ask(\n        t,\n        [x]() mutable {\n"
     "            return x;\n        });", True),
    ("nested in braces", "co_await run(Opts{.onDone = [p] { p->go(); }});", True),
    ("return type", "co_await f([]() -> int { return 1; });", True),
    ("co_return co_await", "co_return co_await f([&] { n++; });", True),
    ("named before", "auto say = [text](W* w) { w->say(text); };\nco_await ask(t, say);", False),
    ("subscript call", "co_await handlers[i](x);", False),
    ("lambda after the statement", "co_await f();\nauto g = [x] { return x; };", False),
    ("in a comment", "co_await f(); // not [x]() here", False),
    ("in a string", 'co_await f(QStringLiteral("[x](y)"));', False),
    ("attribute-free index", "co_await list.at(v[0]);", False),
]


def flagged(source: str) -> bool:
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "sample.cpp"
        path.write_text("void f() {\n" + source + "\n}\n", encoding="utf-8")
        result = subprocess.run([sys.executable, str(CHECK), str(path)], capture_output=True,
                                text=True)
        return result.returncode != 0


def main() -> int:
    wrong = [name for name, source, expected in CASES if flagged(source) != expected]
    for name in wrong:
        print(f"check misjudged: {name}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
