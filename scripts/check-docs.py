#!/usr/bin/env python3
"""Checks the project's documents: README.md, docs/*.md and the folders'
README.md files.

  check-docs.py SOURCE_DIR               every relative link (and its #anchor)
                                         leads somewhere, and the documents keep
                                         their shape (sizes below)
  check-docs.py SOURCE_DIR --first-call  prints the command lines of the code
                                         blocks under README's "First call"

Exit code 0 when all is well, 1 with one line per fault otherwise.
"""
import pathlib
import re
import sys

README_MAX_CHARS = 10_000
PARAGRAPH_MAX_CHARS = 800
TABLE_CELL_MAX_CHARS = 300
# Written by scripts/gen-param-reference.sh from the parameter catalogue.
GENERATED = pathlib.Path("docs/parameters.md")

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*```")


def documents(root):
    """The tracked kinds of Markdown file, build folders left out."""
    found = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    for path in sorted(root.rglob("README.md")):
        relative = path.relative_to(root)
        if relative.parts[0] in ("build", "docs") or relative == pathlib.Path("README.md"):
            continue
        if any(part.startswith(".") for part in relative.parts):
            continue
        found.append(path)
    return found


def blocks(text):
    """Yields (kind, lines): kind is "code", "table", "heading" or "text"; a
    list item is a text block of its own."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif FENCE.match(line):
            j = i + 1
            while j < len(lines) and not FENCE.match(lines[j]):
                j += 1
            yield "code", lines[i + 1 : j]
            i = j + 1
        elif line.startswith("    ") or line.startswith("\t"):
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or lines[j].startswith("\t") or not lines[j].strip()):
                j += 1
            yield "code", [l[4:] if l.startswith("    ") else l.lstrip("\t") for l in lines[i:j] if l.strip()]
            i = j
        elif line.startswith("|"):
            j = i
            while j < len(lines) and lines[j].startswith("|"):
                j += 1
            yield "table", lines[i:j]
            i = j
        elif line.startswith("#"):
            yield "heading", [line]
            i += 1
        else:
            j = i + 1
            while (j < len(lines) and lines[j].strip() and not lines[j].startswith(("|", "#", "    ", "\t"))
                   and not FENCE.match(lines[j]) and not re.match(r"\s*([-*]|\d+\.)\s", lines[j])):
                j += 1
            yield "text", lines[i:j]
            i = j


def slug(heading):
    """The anchor a Markdown renderer gives a heading, GitHub's way."""
    text = heading.lstrip("#").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        cache[path] = {slug(lines[0]) for kind, lines in blocks(path.read_text()) if kind == "heading"}
    return cache[path]


def check_links(root, path, text, faults):
    for kind, lines in blocks(text):
        if kind == "code":
            continue
        for target in LINK.findall("\n".join(lines)):
            if re.match(r"[a-z]+:", target):
                continue  # a web address or mail link
            file_part, _, anchor = target.partition("#")
            destination = (path.parent / file_part).resolve() if file_part else path
            where = path.relative_to(root)
            if not destination.exists():
                faults.append(f"{where}: link to {target}: no such file")
            elif anchor and destination.suffix == ".md" and anchor not in anchors(destination):
                faults.append(f"{where}: link to {target}: no such heading")


def check_shape(root, path, text, faults):
    where = path.relative_to(root)
    if path == root / GENERATED:
        return  # the catalogue's own texts, checked against the catalogue
    if path == root / "README.md" and len(text) > README_MAX_CHARS:
        faults.append(f"{where}: {len(text)} characters, more than {README_MAX_CHARS}")
    for kind, lines in blocks(text):
        if kind == "text" and len(" ".join(lines)) > PARAGRAPH_MAX_CHARS:
            faults.append(f"{where}: a paragraph of {len(' '.join(lines))} characters, more than "
                          f"{PARAGRAPH_MAX_CHARS}: {lines[0][:60]}...")
        if kind == "table":
            for row in lines:
                for cell in row.strip().strip("|").split(" | "):
                    if len(cell) > TABLE_CELL_MAX_CHARS:
                        faults.append(f"{where}: a table cell of {len(cell)} characters, more than "
                                      f"{TABLE_CELL_MAX_CHARS}: {cell[:60]}...")


def first_call_lines(root):
    section = re.search(r"^## First call\n(.*?)(?=^## |\Z)", (root / "README.md").read_text(), re.M | re.S)
    if not section:
        return []
    return [line for kind, lines in blocks(section.group(1)) if kind == "code" for line in lines]


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1]).resolve()
    if argv[2:] == ["--first-call"]:
        lines = first_call_lines(root)
        print("\n".join(lines))
        return 0 if lines else 1
    faults = []
    for path in documents(root):
        text = path.read_text()
        check_links(root, path, text, faults)
        check_shape(root, path, text, faults)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
