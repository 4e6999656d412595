#!/usr/bin/env python3
"""The text a reader sees in what the filter wrote, read strictly.

  page_text.py answer FILE      a raw HTTP answer holding an HTML or XHTML page
  page_text.py page FILE        an HTML or XHTML page written to a file
  page_text.py fragment FILE    an HTML fragment in UTF-8 (a JSON member's content)
  page_text.py epub FILE NAME   the XHTML or XML entry of a book whose name ends with NAME
  page_text.py export FILE      a raw HTTP answer holding JSON, XML or CSV

An HTML page is decoded by the character set its Content-type header and its
meta element declare (they must agree; declaring none, it must be ASCII); an XHTML page or entry is read by an
XML parser, which decodes it by its declaration, and its header must name the
same set. The text goes to standard output in UTF-8, then the values of the
attributes each on a line of their own, link and image addresses
percent-decoded as UTF-8; an address holding a character beyond ASCII is a
fault, as URLs allow none.

An export is decoded by the set its Content-type names and parsed strictly
(JSON refusing a name twice, XML by its parser, which must find the same set
declared, CSV by the csv module); every value goes out on a line of its own,
a value holding markup read as an HTML fragment. Any fault exits 1 with a
message.
"""
import csv
import html.parser
import io
import json
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

ADDRESSES = ("href", "src")


def fail(message):
    sys.stderr.write("page_text.py: %s\n" % message)
    sys.exit(1)


def address(href):
    if any(ord(c) > 0x7E for c in href):
        fail("an address holds characters beyond ASCII: %r" % href)
    try:
        return urllib.parse.unquote(href, errors="strict")
    except UnicodeDecodeError as e:
        fail("an address is not percent-encoded UTF-8: %r (%s)" % (href, e))


def attribute_values(attrs):
    return [address(v) if k in ADDRESSES else v for k, v in attrs if v]


class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts, self.values = [], []

    def handle_starttag(self, tag, attrs):
        self.values += attribute_values(attrs)

    def handle_data(self, data):
        self.parts.append(data)


def html_text(page):
    reader = Text()
    reader.feed(page)
    reader.close()
    return "".join(reader.parts) + "\n" + "\n".join(reader.values)


def xml_text(data):
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        fail("not well-formed XML: %s" % e)
    values = [v for e in root.iter() for v in attribute_values(e.attrib.items())]
    return "".join(root.itertext()) + "\n" + "\n".join(values)


def declared_encoding(data):
    m = re.match(rb'<\?xml[^>]*encoding=["\']([A-Za-z0-9._:-]+)["\']', data)
    return m.group(1).decode("ascii") if m else "UTF-8"


def split_answer(path):
    raw = open(path, "rb").read()
    head, sep, body = raw.partition(b"\r\n\r\n")
    if not sep:
        fail("no header block")
    headers = {}
    for line in head.decode("ascii").split("\r\n")[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    body = body[: int(headers.get("content-length", len(body)))]
    ctype = headers.get("content-type", "")
    m = re.search(r"charset=([A-Za-z0-9._:-]+)", ctype)
    return ctype, (m.group(1).lower() if m else None), body


def page_text(body, said=None, xhtml=False):
    if xhtml or body.lstrip().startswith(b"<?xml"):
        declared = declared_encoding(body).lower()
        if said is not None and said != declared:
            fail("the header says %s, the page %s" % (said, declared))
        return xml_text(body)
    m = re.search(rb'<meta[^>]*charset=([A-Za-z0-9._:-]+)', body, re.I)
    meta = m.group(1).decode("ascii").lower() if m else None
    if said and meta and said != meta:
        fail("the header says %s, the page %s" % (said, meta))
    # A page that declares no set is read as ASCII: only references may
    # stand for characters beyond it.
    charset = said or meta or "ascii"
    try:
        return html_text(body.decode(charset, errors="strict"))
    except UnicodeDecodeError as e:
        fail("not %s: %s" % (charset, e))


def answer(path):
    ctype, said, body = split_answer(path)
    return page_text(body, said, "xhtml" in ctype)


def value_text(value):
    return html_text(value) if "<" in value else value


def no_duplicates(pairs):
    names = [k for k, _ in pairs]
    if len(names) != len(set(names)):
        fail("a name twice in one object: %r" % names)
    return dict(pairs)


def json_strings(node):
    if isinstance(node, dict):
        for k, v in node.items():
            yield k
            yield from json_strings(v)
    elif isinstance(node, list):
        for v in node:
            yield from json_strings(v)
    elif isinstance(node, str):
        yield node


def export(path):
    ctype, said, body = split_answer(path)
    if not said:
        fail("no character set declared: %s" % ctype)
    try:
        text = body.decode(said, errors="strict")
    except (UnicodeDecodeError, LookupError) as e:
        fail("not %s: %s" % (said, e))
    values = []
    if "json" in ctype:
        try:
            root = json.loads(text, object_pairs_hook=no_duplicates)
        except ValueError as e:
            fail("not JSON: %s" % e)
        values = list(json_strings(root))
    elif "xml" in ctype:
        declared = declared_encoding(body).lower()
        if said != declared:
            fail("the header says %s, the document %s" % (said, declared))
        try:
            root = ET.fromstring(body)
        except ET.ParseError as e:
            fail("not well-formed XML: %s" % e)
        for e in root.iter():
            values += [e.text or ""] + list(e.attrib.values())
    elif "csv" in ctype:
        try:
            values = [cell for row in csv.reader(io.StringIO(text, newline=""), strict=True) for cell in row]
        except csv.Error as e:
            fail("not CSV: %s" % e)
    else:
        fail("not an export: %s" % ctype)
    return "\n".join(value_text(v) for v in values if v)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "answer":
        text = answer(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "page":
        text = page_text(open(sys.argv[2], "rb").read())
    elif len(sys.argv) >= 3 and sys.argv[1] == "fragment":
        text = html_text(open(sys.argv[2], "rb").read().decode("utf-8", errors="strict"))
    elif len(sys.argv) >= 3 and sys.argv[1] == "export":
        text = export(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "epub":
        with zipfile.ZipFile(sys.argv[2]) as book:
            names = [n for n in book.namelist() if n.endswith(sys.argv[3])]
            if len(names) != 1:
                fail("%d entries end with %s" % (len(names), sys.argv[3]))
            text = xml_text(book.read(names[0]))
    else:
        fail("usage: page_text.py answer FILE | page FILE | fragment FILE | export FILE | epub FILE NAME")
    sys.stdout.buffer.write(text.encode("utf-8"))


main()
