#!/usr/bin/env python3
"""The text pages show, for many files in one start: each argument is
KIND:PATH[:NAME] and its text is printed followed by a form feed line.

  answer:PATH      a raw HTTP answer holding an HTML page, decoded by the
                   character set its Content-type header (else its meta
                   element) names; only the text of its body, without the
                   title, the labels of form controls and buttons (which not
                   every output shows as text), scripts and styles
  page:PATH        an HTML page or fragment in UTF-8, all of its text
  epub:PATH:NAME   the entry of a book whose name ends with NAME, all of its text

Usage: visible_text.py KIND:PATH...
"""
import html.parser
import re
import sys
import zipfile

HIDDEN = {"title", "select", "option", "button", "textarea", "script", "style"}


class Text(html.parser.HTMLParser):
    def __init__(self, visible_only):
        super().__init__(convert_charrefs=True)
        self.visible_only = visible_only
        self.depth = 0
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if self.visible_only and tag in HIDDEN:
            self.depth += 1

    def handle_endtag(self, tag):
        if self.visible_only and tag in HIDDEN and self.depth:
            self.depth -= 1

    def handle_data(self, data):
        if not self.depth:
            self.parts.append(data)


def text(markup, visible_only):
    reader = Text(visible_only)
    reader.feed(markup)
    reader.close()
    return " ".join(reader.parts)


def read(source):
    kind, _, rest = source.partition(":")
    if kind == "answer":
        raw = open(rest, "rb").read()
        head, _, body = raw.partition(b"\r\n\r\n")
        m = re.search(rb"charset=([A-Za-z0-9._:-]+)", head) or re.search(
            rb"<meta[^>]*charset=([A-Za-z0-9._:-]+)", body, re.I)
        return text(body.decode(m.group(1).decode("ascii") if m else "utf-8", errors="strict"), True)
    if kind == "page":
        return text(open(rest, "rb").read().decode("utf-8", errors="strict"), False)
    if kind == "epub":
        path, _, name = rest.rpartition(":")
        with zipfile.ZipFile(path) as book:
            names = [n for n in book.namelist() if n.endswith(name)]
            if len(names) != 1:
                sys.exit("visible_text.py: %d entries of %s end with %s" % (len(names), path, name))
            return text(book.read(names[0]).decode("utf-8", errors="strict"), False)
    sys.exit("visible_text.py: unknown kind in %r" % source)


for source in sys.argv[1:]:
    sys.stdout.buffer.write(read(source).encode("utf-8") + b"\n\f\n")
