#!/usr/bin/env python3
"""The text a reader sees in what the filter wrote, read strictly.

  page_text.py answer FILE      a raw HTTP answer holding an HTML or XHTML page
  page_text.py fragment FILE    an HTML fragment in UTF-8 (a JSON member's content)
  page_text.py epub FILE NAME   the XHTML entry of a book whose name ends with NAME

An HTML page is decoded by the character set its Content-type header and its
meta element declare (they must agree); an XHTML page or entry is read by an
XML parser, which decodes it by its declaration, and its header must name the
same set. The text goes to standard output in UTF-8, then the title attributes
and the link addresses (percent-decoded as UTF-8) each on a line of their own;
an address holding a character beyond ASCII is a fault, as URLs allow none.
Any fault exits 1 with a message.
"""
import html.parser
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile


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


class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts, self.titles = [], []

    def handle_starttag(self, tag, attrs):
        self.titles += [v for k, v in attrs if k == "title" and v]
        self.titles += [address(v) for k, v in attrs if k == "href" and v]

    def handle_data(self, data):
        self.parts.append(data)


def html_text(page):
    reader = Text()
    reader.feed(page)
    reader.close()
    return "".join(reader.parts) + "\n" + "\n".join(reader.titles)


def xml_text(data):
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        fail("not well-formed XML: %s" % e)
    titles = [e.get("title") for e in root.iter() if e.get("title")]
    titles += [address(e.get("href")) for e in root.iter() if e.get("href")]
    return "".join(root.itertext()) + "\n" + "\n".join(titles)


def declared_encoding(data):
    m = re.match(rb'<\?xml[^>]*encoding=["\']([A-Za-z0-9._:-]+)["\']', data)
    return m.group(1).decode("ascii") if m else "UTF-8"


def answer(path):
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
    said = m.group(1).lower() if m else None
    if "xhtml" in ctype:
        declared = declared_encoding(body).lower()
        if said != declared:
            fail("the header says %s, the page %s" % (said, declared))
        return xml_text(body)
    m = re.search(rb'<meta[^>]*charset=([A-Za-z0-9._:-]+)', body, re.I)
    meta = m.group(1).decode("ascii").lower() if m else None
    if said and meta and said != meta:
        fail("the header says %s, the page %s" % (said, meta))
    charset = said or meta
    if not charset:
        fail("no character set declared")
    try:
        return html_text(body.decode(charset, errors="strict"))
    except UnicodeDecodeError as e:
        fail("not %s: %s" % (charset, e))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "answer":
        text = answer(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "fragment":
        text = html_text(open(sys.argv[2], "rb").read().decode("utf-8", errors="strict"))
    elif len(sys.argv) >= 4 and sys.argv[1] == "epub":
        with zipfile.ZipFile(sys.argv[2]) as book:
            names = [n for n in book.namelist() if n.endswith(sys.argv[3])]
            if len(names) != 1:
                fail("%d entries end with %s" % (len(names), sys.argv[3]))
            text = xml_text(book.read(names[0]))
    else:
        fail("usage: page_text.py answer FILE | fragment FILE | epub FILE NAME")
    sys.stdout.buffer.write(text.encode("utf-8"))


main()
