#!/usr/bin/env python3
"""Compares the ini layer's view of a file with Python's configparser.

usage: ini_compare.py ORIGINAL DUMP SAVED
  ORIGINAL  a hand-written fixture
  DUMP      what the ini layer read from it: one "section<TAB>key<TAB>value" line each
  SAVED     the file the ini layer wrote back after loading ORIGINAL

Section and key names are compared without regard to case, as the ini layer reads
them. A key that appears twice in one section keeps its first value in the ini layer
(configparser keeps the last); those keys are compared with the first occurrence.
"""
import configparser
import sys


def parse(path, strict):
    cp = configparser.RawConfigParser(strict=strict, delimiters=("=",),
                                      comment_prefixes=(";", "#"), interpolation=None)
    cp.optionxform = str
    with open(path, encoding="utf-8", newline=None) as f:
        cp.read_file(f)
    out = {}
    for section in cp.sections():
        sec = out.setdefault(section.lower(), {})
        for key, value in cp.items(section):
            sec[key.lower()] = value
    return out


def first_values(path):
    """(section, key) -> value of the first occurrence, for keys that repeat."""
    seen, firsts, section = set(), {}, None
    with open(path, encoding="utf-8", newline=None) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line[1:line.index("]")].strip().lower()
            elif "=" in line and section is not None and not line.startswith((";", "#")):
                key, value = line.split("=", 1)
                ident = (section, key.strip().lower())
                if ident in seen and ident not in firsts:
                    firsts[ident] = None
                seen.add(ident)
    if firsts:
        section = None
        with open(path, encoding="utf-8", newline=None) as f:
            for line in f:
                line = line.strip()
                if line.startswith("["):
                    section = line[1:line.index("]")].strip().lower()
                elif "=" in line and section is not None:
                    key, value = line.split("=", 1)
                    ident = (section, key.strip().lower())
                    if ident in firsts and firsts[ident] is None:
                        firsts[ident] = value.strip()
    return firsts


def read_dump(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            section, key, value = line.rstrip("\n").split("\t", 2)
            out.setdefault(section.lower(), {})[key.lower()] = value
    return out


def main():
    original, dump, saved = sys.argv[1:4]
    ours = read_dump(dump)
    expected = parse(original, strict=False)
    for ident, value in first_values(original).items():
        expected[ident[0]][ident[1]] = value
    problems = []
    if ours != expected:
        problems.append(f"read differs from configparser:\n ours={ours}\n  cp ={expected}")
    # What was written back must read the same, and be strict (no duplicates left).
    again = parse(saved, strict=True)
    if again != ours:
        problems.append(f"saved file differs:\n ours={ours}\n  cp ={again}")
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
