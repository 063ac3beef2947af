#!/usr/bin/env python3
"""The names the program gives its loggers, as its sources write them: the
quoted "quorvel..." name that a logger is made with (a Logger, CachedLLLogger,
LoggingIdLogger, CallLogger or AceCleanupLogger constructed from it, a logger
member or getter initialised with it, a logger-name constant, or the
file-logger macros). A name built at run time is known by its quoted stem
("quorvel.pstn.BidirStateMachine." gives "quorvel.pstn.BidirStateMachine").
Tests are left out. A name the sources hand on otherwise (a constructor's
parameter) is missed; the programs that take "set-log-level" report each
such name they make (Logger::reportUnlistedNames), and their tests fail.

Writes one C++ string literal a line, sorted, and leaves the output alone
when it would not change, so that nothing is rebuilt for nothing.

    gen-logger-names.py <output .inc> <source file>...
"""

import re
import sys

# The text just before the quoted name on its line: a logger being made.
MADE_WITH = re.compile(
    r"(?:[lL]ogger\w*|useLogger)\s*[({]\s*(?:std::string\(\s*)?$"
    r"|QUORVEL_(?:FILE_LOGGER|LOGGER_MADE_AT_LOAD)\(\s*\w+\s*,\s*$"
    r"|[lL]oggerName\w*(?:\[\])?\s*=\s*$"
)
NAME = re.compile(r'"(quorvel(?:\.[A-Za-z0-9_]+)*)\.?"')


def names_in(text):
    for line in text.splitlines():
        for match in NAME.finditer(line):
            if MADE_WITH.search(line[: match.start()]):
                yield match.group(1)


def main(argv):
    output, sources = argv[1], argv[2:]
    names = set()
    for source in sources:
        if "/tests/" in source:
            continue
        with open(source, encoding="utf-8", errors="replace") as stream:
            names.update(names_in(stream.read()))
    text = "".join(f'"{name}",\n' for name in sorted(names))
    try:
        with open(output, encoding="utf-8") as stream:
            if stream.read() == text:
                return 0
    except FileNotFoundError:
        pass
    with open(output, "w", encoding="utf-8") as stream:
        stream.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
