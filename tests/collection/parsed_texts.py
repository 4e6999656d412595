#!/usr/bin/env python3
"""Reads an export with the strict parser of its format and checks that each
given text stands in one of the texts the parser read (values, keys,
attributes, element texts, fields). Usage: parsed_texts.py FORMAT EXPORT TEXT...
FORMAT is json, xml or csv (UTF-8), or mime: a header block before the
text, read by python's email parser (its file name and its body's lines). Exit 0 when every text is found, else 1
with the first one missing or the parser's complaint."""
import csv
import email
import email.policy
import io
import json
import sys
import xml.etree.ElementTree as ET


def strict_object(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key in %r" % keys)
    return dict(pairs)


def json_texts(value, out):
    if isinstance(value, dict):
        for k, v in value.items():
            out.append(k)
            json_texts(v, out)
    elif isinstance(value, list):
        for v in value:
            json_texts(v, out)
    elif isinstance(value, str):
        out.append(value)


def main():
    kind, path, *wanted = sys.argv[1:]
    data = open(path, "rb").read()
    texts = []
    try:
        if kind == "json":
            json_texts(json.loads(data.decode("utf-8"), object_pairs_hook=strict_object), texts)
        elif kind == "xml":
            for element in ET.fromstring(data).iter():
                texts += [element.text or "", element.tail or ""] + list(element.attrib.values())
        elif kind == "csv":
            rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline=""), strict=True))
            for n, row in enumerate(rows[1:]):
                if len(row) != len(rows[0]):
                    print("row %d has %d fields, the header %d" % (n + 1, len(row), len(rows[0])))
                    return 1
            texts = [field for row in rows for field in row]
        elif kind == "mime":
            message = email.message_from_bytes(data, policy=email.policy.default)
            if message.defects:
                print("mime defects: %r" % message.defects)
                return 1
            texts = [message.get_filename() or ""] + message.get_content().splitlines()
        else:
            print("unknown format " + kind)
            return 1
    except ValueError as e:  # UnicodeDecodeError, JSONDecodeError, ParseError, csv.Error among them
        print("%s does not parse: %s" % (kind, e))
        return 1
    except (ET.ParseError, csv.Error) as e:
        print("%s does not parse: %s" % (kind, e))
        return 1
    for text in wanted:
        if not any(text in t for t in texts):
            print("%r is not among the texts read" % text)
            return 1
    return 0


sys.exit(main())
