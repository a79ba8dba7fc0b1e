#!/usr/bin/env python3
"""Reads a W3C extended log file the way log analysers do and checks its form.

Every header block starts with #Software, #Version, #Date and #Fields; every data line
has exactly one value per field of the block's #Fields line, separated by single blanks
(a blank follows the last value too); no value holds a control character or a blank.
Prints the number of data lines and exits 0, or prints the first problem and exits 1.
"""
import re
import sys

KNOWN = {"date", "time", "c-ip", "c-port", "cs-username", "s-sitename", "s-computername", "s-ip",
         "s-port", "cs-method", "cs-uri-stem", "cs-uri-query", "sc-status", "sc-win32-status",
         "sc-bytes", "cs-bytes", "time-taken", "cs-version", "cs-host", "cs(User-Agent)",
         "cs(Cookie)", "cs(Referer)"}


def main(path):
    data = open(path, "rb").read()
    if not data.endswith(b"\r\n"):
        return "the file does not end with CR LF"
    lines = data[:-2].split(b"\r\n")
    fields = None
    rows = 0
    expect = []
    for number, raw in enumerate(lines, 1):
        if re.search(rb"[\x00-\x1f\x7f]", raw):
            return "line %d holds a control character" % number
        line = raw.decode("utf-8")
        if line.startswith("#"):
            directive, _, value = line.partition(": ")
            if directive == "#Software":
                expect = ["#Version", "#Date", "#Fields"]
                fields = None
            elif expect and directive == expect[0]:
                expect.pop(0)
                if directive == "#Version" and value != "1.0":
                    return "line %d: version %r" % (number, value)
                if directive == "#Date" and not re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", value):
                    return "line %d: date %r" % (number, value)
                if directive == "#Fields":
                    if not value.endswith(" "):
                        return "line %d: the field list does not end with a blank" % number
                    fields = value[:-1].split(" ")
                    unknown = [f for f in fields if f not in KNOWN]
                    if unknown:
                        return "line %d: unknown fields %r" % (number, unknown)
            else:
                return "line %d: unexpected directive %r" % (number, directive)
            continue
        if fields is None or expect:
            return "line %d: a data line before a complete header" % number
        if not line.endswith(" "):
            return "line %d: no blank after the last value" % number
        values = line[:-1].split(" ")
        if len(values) != len(fields) or any(v == "" for v in values):
            return "line %d: %d values for %d fields" % (number, len(values), len(fields))
        record = dict(zip(fields, values))
        if "time" in record and not re.fullmatch(r"\d\d:\d\d:\d\d", record["time"]):
            return "line %d: time %r" % (number, record["time"])
        if "sc-status" in record and not re.fullmatch(r"\d{3}|-", record["sc-status"]):
            return "line %d: status %r" % (number, record["sc-status"])
        rows += 1
    print(rows)
    return None


if __name__ == "__main__":
    problem = main(sys.argv[1])
    if problem:
        print(problem)
        sys.exit(1)
