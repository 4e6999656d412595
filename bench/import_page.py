#!/usr/bin/env python3
"""The import benches' page: headings, paragraphs with text beyond ASCII,
links, nested lists and tables, repeated to at least BYTES bytes of HTML.
Writes it as a JSON document (Body as HTML) to JSON, and as a whole HTML
page to HTML when given."""
import json
import sys


def main():
    size, json_path = int(sys.argv[1]), sys.argv[2]
    html_path = sys.argv[3] if len(sys.argv) > 3 else None
    parts, i, total = [], 0, 0
    while total < size:
        part = ("<h2 id='a%d'>Abschnitt %d</h2><p>Grüße € 東京 😀 <b>fett</b> und <i>schräg</i>, "
                "<a href='#a%d'>zurück</a> und <a href='https://example.org/%d'>hinaus</a>.</p>"
                "<ul><li>eins</li><li>zwei<ul><li>drei</li></ul></li></ul>"
                "<table border='1'><tr><td>Zelle %d</td><td>mehr Text in der Zelle</td></tr></table>\n") % (i, i, i, i, i)
        parts.append(part)
        total += len(part.encode())
        i += 1
    body = "".join(parts)
    with open(json_path, "w") as f:
        f.write(json.dumps({"Form": "Memo", "Subject": "Seite", "Body": {"type": "html", "content": body}}))
    if html_path:
        with open(html_path, "w") as f:
            f.write("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Seite</title></head><body>"
                    + body + "</body></html>")


main()
