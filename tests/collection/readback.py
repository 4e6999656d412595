#!/usr/bin/env python3
"""Reads an export with the strict parser of its format and compares every
value with what was stored. Usage: readback.py FORMAT EXPORT EXPECTED [NAMES]
NAMES: the items to compare, comma-separated (all stored ones when not given).
FORMAT is json, xml or csv; EXPECTED is a JSON list of records, one per
document in export order, each {"@unid": ..., item: value, ...} where a value
is a text, a number or a list of either. Texts are compared as the export
defines them: markup as entities (read back with html.unescape) outside XML.
Exit 0 when every value is equal, else 1 with the first difference."""
import csv
import html
import io
import json
import sys
import xml.etree.ElementTree as ET


def strict_object(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key in %r" % keys)
    return dict(pairs)


def fail(text):
    print(text)
    sys.exit(1)


def same(stored, read, where):
    if isinstance(stored, list):
        if not isinstance(read, list) or len(read) != len(stored):
            fail("%s: list %r read as %r" % (where, stored, read))
        for i, (a, b) in enumerate(zip(stored, read)):
            same(a, b, "%s[%d]" % (where, i))
        return
    if isinstance(stored, (int, float)) and not isinstance(stored, bool):
        try:
            number = float(read)
        except (TypeError, ValueError):
            fail("%s: number %r read as %r" % (where, stored, read))
        if number != float(stored):
            fail("%s: number %r read as %r" % (where, stored, read))
        return
    if read != stored:
        fail("%s: text %r read as %r" % (where, stored, read))


def from_text(stored, text, joint):
    """A value of a format that writes it as one text: lists joined."""
    if isinstance(stored, list):
        return [] if text == "" else text.split(joint)
    return text


def main():
    kind, export_path, expected_path = sys.argv[1:4]
    names = sys.argv[4].split(",") if len(sys.argv) > 4 else None
    expected = json.load(open(expected_path, encoding="utf-8"))
    data = open(export_path, "rb").read()
    if kind == "json":
        root = json.loads(data.decode("utf-8"), object_pairs_hook=strict_object)
        docs = root["korbane-results"]["documents"]
        read = []
        for d in docs:
            record = {}
            for k, v in d.items():
                if isinstance(v, str):
                    v = html.unescape(v)
                elif isinstance(v, list):
                    v = [html.unescape(x) if isinstance(x, str) else x for x in v]
                record[k] = v
            read.append(record)
    elif kind == "xml":
        root = ET.fromstring(data)
        read = []
        for d in root.iter("document"):
            record = {"@unid": d.get("unid")}
            for child in d:
                record.setdefault(child.tag, []).append(child.text or "")
            read.append(record)
    elif kind == "csv":
        rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline=""), strict=True))
        header, body = rows[0], rows[1:]
        for n, row in enumerate(body):
            if len(row) != len(header):
                fail("row %d has %d fields, the header %d: %r" % (n + 1, len(row), len(header), row))
        read = [dict(zip(header, row)) for row in body]
    else:
        fail("unknown format " + kind)
    if len(read) != len(expected):
        fail("%d documents read, %d stored" % (len(read), len(expected)))
    for n, (stored, got) in enumerate(zip(expected, read)):
        for name, value in stored.items():
            if names is not None and name not in names and name != "@unid":
                continue
            where = "document %d item %s" % (n + 1, name)
            if name == "@unid":
                if kind != "json" and got.get("@unid", got.get("UNID")) not in (None, value):
                    fail("%s: %r read as %r" % (where, value, got.get("@unid")))
                continue
            if name not in got:
                fail("%s: missing (read %r)" % (where, sorted(got)))
            v = got[name]
            if kind == "xml":
                numbers = isinstance(value, list) and value and not isinstance(value[0], str)
                if numbers and len(v) == 1:
                    v = v[0].split(",")  # a number list is one element
                if isinstance(value, list):
                    same(value, v, where)
                    continue
                if len(v) != 1:
                    fail("%s: %d elements for one value" % (where, len(v)))
                v = v[0]
            elif kind == "csv":
                v = html.unescape(v)
                if isinstance(value, list):
                    joint = ";" if value and isinstance(value[0], str) else ","
                    v = from_text(value, v, joint)
            same(value, v, where)
    print("%d documents read back equal" % len(read))


main()
