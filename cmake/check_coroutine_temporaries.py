#!/usr/bin/env python3
"""Keeps out a fault of g++ 12's coroutines: a temporary made by brace initialisation (`T{...}`,
`{...}`, a default argument `= {}`) in a full-expression that also holds a `co_await` is
destroyed twice, or freed while still in use ("free(): invalid pointer", heap-use-after-free).
Named variables, `T(...)` and calls are not affected. Two rules keep the pattern out:

1. A function returning `Task<...>` or `awaitable<...>` has no default arguments: a default
   hides a temporary at every call site, where nobody sees it.
2. A full-expression with `co_await` or `co_yield` holds no brace initialiser: make the value a
   named variable first. Lambda bodies inside it are statements of their own and checked alone.

    check_coroutine_temporaries.py [SOURCE_DIR | FILE...]

With a folder, checks the C++ files that git tracks there. Prints each finding as
"file:line: text" and exits 1 when there is one.
"""
import os
import re
import subprocess
import sys

CPP_SUFFIXES = (".cpp", ".cc", ".h", ".hpp")
BLOCK_KEYWORDS = {"else", "do", "try", "mutable", "noexcept"}
CONDITION_KEYWORDS = {"if", "while", "for", "switch", "constexpr"}


def blank_out(text):
    """The text with comments, literals and preprocessor lines replaced by blanks; newlines and
    offsets are kept, so positions still give line numbers."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            blank(i, j)
            i = j
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == "R" and text.startswith('"', i + 1) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.compile(r'R"([^(\s]{0,16})\(').match(text, i)
            if not m:
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            blank(i + 1, end)
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator: 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def matching(text, i, open_ch, close_ch, step=1):
    """Index of the bracket that matches the one at i (scanning forwards or backwards)."""
    depth = 0
    while 0 <= i < len(text):
        if text[i] == open_ch:
            depth += 1
        elif text[i] == close_ch:
            depth -= 1
            if depth == 0:
                return i
        i += step
    return -1


def word_before(text, i):
    m = re.search(r"([A-Za-z_]\w*)\s*$", text[:i])
    return m.group(1) if m else ""


def char_before(text, i):
    j = i - 1
    while j >= 0 and text[j].isspace():
        j -= 1
    return text[j] if j >= 0 else ""


def is_body_brace(text, i):
    """Whether the "{" at i opens a block or a lambda body rather than a brace initialiser."""
    before = char_before(text, i)
    if before in ")];{}:" or before == "":
        return True
    if word_before(text, i) in BLOCK_KEYWORDS:
        return True
    # A trailing return type: "-> Task<void> {".
    return re.search(r"->\s*[\w:\s<>,*&]*$", text[max(0, i - 200):i]) is not None


def full_expression(text, at):
    """The extent [start, end) of the full-expression holding the token at `at`, and the
    position of a brace initialiser that encloses it, if any."""
    depth, crossed, i = 0, 0, at - 1
    enclosing_brace = None
    while i >= 0:
        c = text[i]
        if c in ")]}":
            depth += 1
        elif c in "([{":
            if depth > 0:
                depth -= 1
            elif c == "{":
                if not is_body_brace(text, i):
                    enclosing_brace = i
                    crossed += 1
                else:
                    break
            elif c == "(" and word_before(text, i) in CONDITION_KEYWORDS:
                break
            else:
                crossed += 1
        elif c == ";" and depth == 0:
            break
        i -= 1
    start = i + 1
    depth, j = 0, at
    while j < len(text):
        c = text[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth > 0:
                depth -= 1
            elif crossed > 0:
                crossed -= 1
            else:
                break
        elif c == ";" and depth == 0:
            break
        j += 1
    return start, j, enclosing_brace


def line_of(text, i):
    return text.count("\n", 0, i) + 1


def brace_initialisers(text, start, end):
    """Positions of brace initialisers in [start, end), lambda bodies skipped."""
    found, i = [], start
    while i < end:
        if text[i] == "{":
            close = matching(text, i, "{", "}")
            if is_body_brace(text, i):
                i = close + 1 if close > 0 else end
                continue
            found.append(i)
        i += 1
    return found


def awaits_with_braces(text):
    findings = []
    for m in re.finditer(r"\b(co_await|co_yield)\b", text):
        start, end, enclosing = full_expression(text, m.start())
        braces = brace_initialisers(text, start, end)
        if enclosing is not None:
            braces.append(enclosing)
        for pos in sorted(set(braces)):
            findings.append((line_of(text, pos),
                             f"brace initialiser in a full-expression with {m.group(1)}: "
                             "make it a named variable first"))
    return findings


def split_top_level(params):
    parts, depth, current = [], 0, ""
    for c in params:
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    return parts


def task_defaults(text):
    findings = []
    for m in re.finditer(r"\b(?:Task|awaitable)\s*<", text):
        close = matching(text, m.end() - 1, "<", ">")
        if close < 0:
            continue
        decl = re.compile(r"\s*((?:[A-Za-z_]\w*\s*::\s*)*(?:operator\s*\(\s*\)|[A-Za-z_]\w*))\s*\(").match(text, close + 1)
        if not decl:
            continue
        open_paren = decl.end() - 1
        close_paren = matching(text, open_paren, "(", ")")
        if close_paren < 0:
            continue
        for param in split_top_level(text[open_paren + 1:close_paren]):
            if re.search(r"(?<![=!<>])=(?!=)", param):
                findings.append((line_of(text, open_paren),
                                 f"default argument on {decl.group(1).strip()}, which returns a task: "
                                 "callers pass every argument"))
                break
    return findings


def check_text(text):
    code = blank_out(text)
    return sorted(set(task_defaults(code) + awaits_with_braces(code)))


def tracked_files(folder):
    listed = subprocess.run(["git", "-C", folder, "ls-files", "-z"], check=True, capture_output=True, text=True).stdout
    return [os.path.join(folder, p) for p in listed.split("\0") if p.endswith(CPP_SUFFIXES)]


def main(args):
    if len(args) == 1 and os.path.isdir(args[0]):
        files = tracked_files(args[0])
    else:
        files = args
    count = 0
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line, message in check_text(f.read()):
                print(f"{path}:{line}: {message}")
                count += 1
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
