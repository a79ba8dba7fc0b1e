"""The message catalogue as the engine is built from it (protocol/MessageTable.h).

    rows = catalogue()        # [Row(name, rights, decl, request, response, section)]

`section` is the comment heading the row's group in the table, e.g.
"FTP servers" or "administrators".
"""
import collections
import os
import re

Row = collections.namedtuple("Row", "name rights decl request response section")

TABLE = os.path.join(os.path.dirname(__file__), "..", "..", "protocol", "MessageTable.h")


def _fields(text):
    text = text.strip()
    assert text.startswith("(") and text.endswith(")"), text
    return [f.strip() for f in text[1:-1].split(",") if f.strip()]


def catalogue(path=TABLE):
    with open(path) as f:
        src = f.read()
    body = src[src.index("#define BV_PROTOCOL_MESSAGES(M)"):]
    body = body.replace("\\\n", "\n")
    rows, section, i = [], "", 0
    heading = re.compile(r"/\*\s*-+\s*(.*?)\s*-+\s*\*/")
    while True:
        m = heading.search(body, i)
        n = body.find("M(", i)
        if n < 0:
            break
        if m and m.start() < n:
            section, i = m.group(1), m.end()
            continue
        # one M( ... ) with balanced parentheses
        depth, j = 0, n + 1
        while True:
            c = body[j]
            depth += c == "("
            depth -= c == ")"
            j += 1
            if depth == 0:
                break
        inner = body[n + 2:j - 1]
        parts, depth, cur = [], 0, ""
        for c in inner:
            if c == "," and depth == 0:
                parts.append(cur)
                cur = ""
                continue
            depth += c == "("
            depth -= c == ")"
            cur += c
        parts.append(cur)
        name, rights, decl = (p.strip() for p in parts[:3])
        rows.append(Row(name, rights, decl, _fields(parts[3]), _fields(parts[4]), section))
        i = j
    return rows
