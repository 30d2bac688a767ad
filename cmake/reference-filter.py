"""Doxygen's input filter for the reference: writes the file to standard output with every
name of the interface in its documentation marked for Doxygen's automatic links.

Doxygen links a function written as Name() and any other name written as ::Name, but not a
plain word. The headers are read as plain text, so their comments name things plainly and
this filter adds the "::" that Doxygen needs: to Kor... and KOR_... words, WM_KOR_CALLBACK and
the RUREVOV_VERSION_ macros, in doc comments of a header and anywhere in a Markdown page. A
name that is already marked, qualified (Name::member), called (Name(...)), the argument of a
command such as @copydetails, or inside @code or @verbatim, is left alone. A marked word that
names nothing makes Doxygen warn, which fails the reference check.
usage: reference-filter.py FILE"""
import re
import sys

NAME = re.compile(
    r"(?<![\w:#%])(?<!ref )(?<!copydoc )(?<!copydetails )(?<!copybrief )"
    r"((?:WM_)?KOR_\w*[A-Za-z0-9]|Kor[A-Z]\w*|RUREVOV_VERSION_\w*[A-Za-z0-9])"
    r"(?![\w(]|::)")
VERBATIM = re.compile(r"([@\\](?:code|verbatim)\b.*?[@\\]end(?:code|verbatim)\b)", re.S)
# Strings and comments in turn, so that a comment marker inside a string counts for nothing.
TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|/\*.*?\*/|//[^\n]*', re.S)


def mark(text):
    parts = VERBATIM.split(text)
    # The odd parts are the verbatim blocks that the split kept.
    return "".join(part if i % 2 else NAME.sub(r"::\1", part) for i, part in enumerate(parts))


def mark_doc_comment(match):
    token = match.group(0)
    doc = token.startswith(("///", "//!", "/*!")) or (token.startswith("/**") and token != "/**/")
    return mark(token) if doc else token


def main():
    path = sys.argv[1]
    # Latin-1 keeps every byte as it is.
    with open(path, encoding="latin-1", newline="") as file:
        text = file.read()
    text = mark(text) if path.endswith(".md") else TOKEN.sub(mark_doc_comment, text)
    sys.stdout.buffer.write(text.encode("latin-1"))


main()
