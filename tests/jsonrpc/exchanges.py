"""JSON-RPC exchanges with tolvo-host, sent with urllib and read strictly.

Usage: python3 exchanges.py PORT ADMIN_EXE DATA_DIR FILTER_LIBRARY

Each row of the table is one request (or batch) with the user who sends it,
the HTTP status and the answers expected; rows that write also say whether
the stored note must stay byte for byte as it was (read with tolvo-admin
dump). A few checks that are no exchange follow: the tool's message line
and the library's C entry points as an outside caller takes them."""
import base64
import csv
import ctypes
import html
import io
import json
import re
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

PORT, ADMIN, DATA, FILTER = sys.argv[1:5]
USERS = {"admin": "exchanges pw", "rita": "Leserin pw", "arno": "Autor pw"}
failures = []


def strict(text):
    """json.loads with duplicate keys refused."""

    def pairs(items):
        keys = [k for k, _ in items]
        if len(keys) != len(set(keys)):
            raise ValueError("duplicate keys in " + text[:200])
        return dict(items)

    return json.loads(text, object_pairs_hook=pairs)


def admin(*args):
    return subprocess.run([ADMIN, "--data", DATA, *args], capture_output=True, text=True)


def memos():
    out = {}
    for line in admin("list", "richtext.nsf").stdout.splitlines():
        m = re.match(r"^[0-9A-F]+  class 0001  ([0-9A-F]{32})  Subject=(.*)$", line)
        if m:
            out[m.group(2)] = m.group(1)
    return out


MEMO = memos()
CONTACT = next(line.split()[3] for line in admin("list", "demo.nsf").stdout.splitlines() if "  class 0001  " in line)
TABLE, LONG, RULE = MEMO["Sample: A table"], MEMO["Sample: A long memo"], MEMO["Sample: Button, image, layer and rule"]
PICTURES = MEMO["Sample: links, images and attachments"]


def dump(unid, database="richtext.nsf"):
    return admin("dump", database, unid).stdout


def post(user, path, body):
    data = body if isinstance(body, bytes) else json.dumps(body, ensure_ascii=False).encode()
    auth = base64.b64encode(f"{user}:{USERS[user]}".encode()).decode()
    request = urllib.request.Request(
        f"http://127.0.0.1:{PORT}{path}", data=data,
        headers={"Content-Type": "application/json", "Authorization": "Basic " + auth})
    try:
        with urllib.request.urlopen(request) as r:
            return r.status, r.headers.get("Content-Type", ""), r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type", ""), e.read().decode()


def req(method, params=None, id=1, subdef=None):
    r = {"jsonrpc": "2.0", "method": method, "id": id}
    if params is not None:
        r["params"] = params
    if subdef:
        r["subdef"] = subdef
    if id is None:
        del r["id"]
    return r


def item(unid, name="Body", query=""):
    return f"/richtext.nsf/api/tolvo/documents/{unid}/rtitems/{name}/rpc{query}"


def doc(unid):
    return f"/richtext.nsf/api/tolvo/documents/{unid}/rpc"


DB = "/richtext.nsf/api/tolvo/rpc"
PORTION = "x" * 30000 + "é"


def results(answer):
    """Each answer of a batch (or the one answer) as ("=", result) or (code, message)."""
    objects = answer if isinstance(answer, list) else [answer]
    return [("=", o["result"]) if "result" in o else (o["error"]["code"], o["error"]["message"]) for o in objects]


def refused(unid, count, cause):
    def check(answer):
        got = results(answer)
        assert len(got) == count, got
        for code, message in got:
            assert code == -32603 and cause in message, (code, message)
    return check


class Err(int):
    """An error code expected in place of a result."""


def equals(*expected):
    def check(answer):
        got = [r if r[0] == "=" else Err(r[0]) for r in results(answer)]
        assert got == [e if isinstance(e, Err) else ("=", e) for e in expected], got
    return check


def error_says(*texts, code=-32603):
    """Each answer an error object of the code whose message names the text."""
    def check(answer):
        got = results(answer)
        assert len(got) == len(texts), got
        for (got_code, message), text in zip(got, texts):
            assert got_code == code and message.endswith(text), (got_code, message)
    return check


NOT_AUTHORIZED = "You are not authorized to perform that operation"
NOT_FOUND = "Entry not found in index"
UNKNOWN_SOURCE = "the source type is none of FILE, URL, BodyContext, INLINE and NONE"


def id_is(expected):
    def check(answer):
        assert answer["id"] == expected and type(answer["id"]) is type(expected), answer
        assert answer["result"] == "Korbane Tolvo Rich Text", answer
    return check


def invalid_request(answer):
    for o in answer if isinstance(answer, list) else [answer]:
        assert o["error"]["code"] == -32600 and o["id"] is None, o


def last_is(expected):
    def check(answer):
        assert results(answer)[-1] == ("=", expected), answer
    return check


def answered(answer):
    assert all(r[0] == "=" for r in results(answer)), answer


def whole_json(answer):
    document = strict(results(answer)[0][1])["korbane-results"]["documents"][0]
    text = html.unescape(re.sub(r"<[^>]*>", "", document["Lang"]["content"]))
    assert text.count("x") == 3 * 30000 and text.count("é") == 3, len(text)


CASES = [
    # (name, user, path, body, status, check, the note that must stay as it was)
    ("a Reader's writes at an item", "rita", item(LONG),
     [req("rtc.appendText", {"text": "Grüße € 東京 😀"}, 1), req("rtc.appendTable", {"rowCount": 1, "columnCount": 2}, "zwei"),
      req("rti.save", {}, 3), req("rtc.appendText", {"text": "ohne id"}, None)],
     500, refused(LONG, 3, "not authorized"), LONG),
    ("a Reader's writes at the document", "rita", doc(LONG),
     [req("rtc.appendText", {"text": "Grüße"}, 1), req("rtc.getText", None, 2)],
     500, refused(LONG, 2, f"JSON-RPC error in '{LONG}'"), LONG),
    ("a Reader sets a read-only property", "rita", doc(LONG),
     [req("doc.setReaders", {"Readers": "Zoë"}, 1), req("doc.setAuthors", {"Authors": "Zoë"}, 2)],
     500, equals(Err(-32600), Err(-32021)), LONG),
    ("a Reader's update from JSON", "rita", DB,
     req("db.updateWithJSON", {"source_Type": "INLINE", "source": json.dumps([{"@unid": LONG, "Subject": "Grüße"}])}),
     500, refused(LONG, 1, "updateWithJSON: "), LONG),
    ("a Reader reads", "rita", doc(LONG), req("doc.getAuthors"), 200, equals(""), LONG),
    ("a Reader reads a document without Body", "rita", f"/demo.nsf/api/tolvo/documents/{CONTACT}/rpc",
     [req("doc.getAuthors", None, 1), req("rtc.getText", None, 2)], 200, equals("", ""), None),
    ("an Editor's read writes nothing", "admin", item(LONG), req("rtc.getCount", {"targetType": "Paragraph"}), 200,
     answered, LONG),
    ("a number id above 2^31", "admin", DB, req("db.getTitle", id=3000000000), 200, id_is(3000000000), None),
    ("a fractional id", "admin", DB, req("db.getTitle", id=1.5), 200, id_is(1.5), None),
    ("a number id beyond 2^53", "admin", DB, req("db.getTitle", id=9007199254740993), 200,
     id_is(9007199254740993), None),
    ("a number id of 23 digits", "admin", DB, req("db.getTitle", id=-12345678901234567890123), 200,
     id_is(-12345678901234567890123), None),
    ("an array id", "admin", DB, [req("db.getTitle", id=[1]), req("db.getTitle", id={"n": 1})], 400,
     invalid_request, None),
    ("a string id with a quote", "admin", DB, req("db.getTitle", id='a"b\\ Grüße'), 200, id_is('a"b\\ Grüße'), None),
    ("a second request after the body", "admin", DB,
     b'{"jsonrpc":"2.0","method":"db.getTitle","id":1}{"jsonrpc":"2.0","method":"db.getTitle","id":2}',
     500, equals(Err(-32700)), None),
    ("text after the body", "admin", DB, b'{"jsonrpc":"2.0","method":"db.getTitle","id":1} xyz', 500, equals(Err(-32700)), None),
    ("the chunk's whole text", "admin", item(TABLE, "Brief", "?save=no"),
     [req("rtc.appendText", {"text": "Dear {{name}}, age {{age}} — 東京."}, 1),
      req("rtc.replaceTextWithJSON", {"jsondef": json.dumps({"name": "Zoë 😀", "age": 42}), "properties": ""}, 2),
      req("rtc.getText", None, 3)],
     200, last_is("Dear Zoë 😀, age 42 — 東京."), None),
    ("a text of 70,000 bytes read back whole", "admin", item(TABLE, "Lang70", "?save=no"),
     [req("rtc.appendText", {"text": "x" * 70000}, 1), req("rtc.getText", None, 2)], 200, last_is("x" * 70000), None),
    ("33,000 é read back whole", "admin", item(TABLE, "Akzente", "?save=no"),
     [req("rtc.appendText", {"text": "é" * 33000}, 1), req("rtc.getText", None, 2)], 200, last_is("é" * 33000), None),
    ("a long item written", "admin", item(TABLE, "Lang"),
     [req("rtc.appendText", {"text": PORTION}, n) for n in range(3)], 200, equals(None, None, None), None),
    ("the note's whole JSON", "admin", item(TABLE, "Lang"), req("rti.getJSON", {"itemList": "Lang"}), 200,
     whole_json, None),
    ("a row inserted into the whole table", "admin", item(TABLE, query="?save=no"),
     [req("rtc.insertRow", {"copyContents": False, "col1": "Grüße"}, 1, "Table 1"),
      req("rtc.getCount", {"targetType": "Row"}, 2, "Table 1"), req("rtc.getText", None, 3, "Table 1; Row 1")],
     200, equals(False, 4, "Grüße"), None),
    ("a merge past the table", "admin", item(TABLE),
     req("rtc.mergeCells", {"top": 1, "left": 1, "bottom": 9, "right": 2}, 1, "Table 1"), 200, equals(False), TABLE),
    ("a 257th row", "admin", item(TABLE, "Zeilen", "?save=no"),
     [req("rtc.appendTable", {"rowCount": 255, "columnCount": 1}, 1),
      req("rtc.appendRow", {"copyContents": False}, 2, "Table 1"), req("rtc.appendRow", {"copyContents": False}, 3, "Table 1"),
      req("rtc.insertRow", {"copyContents": False}, 4, "Table 1")],
     500, equals(None, False, Err(-32602), Err(-32021)), None),
    ("a sort that keeps its title row", "admin", item(TABLE, query="?save=no"),
     [req("rtc.sortByRow", {"row": 1, "skipTitle": True, "reverseSort": True}, 1, "Table 1"),
      req("rtc.getText", None, 2, "Table 1; Row 1")], 200, equals(None, "FruitColourSeason"), None),
    ("a rule's listed property names", "admin", item(RULE, query="?save=no"),
     [req("rtc.getTargetProperties", {"targetType": "HR", "propertyName": n}, i, "HR 1")
      for i, n in enumerate(["UseColor", "Color", "UseGradient", "NoSuchName"])],
     200, equals("#000080", "#000080", "none", ""), None),
    ("a note rendered into its own item", "admin", item(TABLE, "Gerendert"),
     [req("rtc.appendRenderedNote", {}, 1), req("rtc.getText", None, 2)], 200,
     equals(None, "Sample: A table"), None),
]

# An update writes every member, wherever "@unid" stands; a document that
# is not there fails the whole update (the one named with it stays).
CASES += [
    ("members before the UNID", "admin", DB,
     req("db.updateWithJSON", {"source_Type": "INLINE",
                               "source": json.dumps({"Vorher": "Grüße € 東京 😀", "@unid": RULE, "Nachher": 2.5})}),
     200, equals(None), None),
    ("a document that is not there", "admin", DB,
     req("db.updateWithJSON", {"source_Type": "INLINE",
                               "source": json.dumps([{"@unid": TABLE, "Vorher": "x"}, {"@unid": "0" * 32, "Vorher": "y"}])}),
     500, error_says("updateWithJSON: " + NOT_FOUND), TABLE),
]

# Member names beyond ASCII match the item named; a source that does not
# parse, an agent whose formula fails, are errors.
CASES += [
    ("statistics over a non-ASCII member", "admin", DB,
     req("db.calculateFromJSON", {"sourceType": "INLINE", "item": "Größe",
                                  "source": json.dumps([{"Größe": 1.5}, {"größe": "2.5 €"}, {"Maß": 9}])}),
     200, equals(2), None),
    ("statistics over a source that does not parse", "admin", DB,
     req("db.calculateFromJSON", {"sourceType": "INLINE", "item": "n", "source": '[{"n": 1}'}),
     500, error_says("calculateFromJSON: The JSON source is not well-formed JSON", code=-32602), None),
    ("an agent whose formula fails", "admin", doc(LONG), req("doc.runAgent", {"agent": "Kaputt"}),
     500, error_says("runAgent: Formula error: division by zero"), LONG),
]

# A template filled with whole values, its scope named in any case; one
# that cannot be filled is an error.
LONG_VALUE = "Grüße € 東京 😀 " * 40
CASES += [
    (f"a template value of {len(LONG_VALUE.encode())} bytes, scope {scope}", "admin", item(TABLE, f"Vorlage{n}", "?save=no"),
     [req("rtc.appendText", {"text": "An {{name}}: {{gruss}}."}, 1),
      req("rtc.replaceTextWithJSON", {"jsondef": json.dumps({"name": "Zoë", "gruss": LONG_VALUE}), "properties": "",
                                      "include_Filter": scope}, 2),
      req("rtc.getText", None, 3)],
     200, equals(None, False, f"An Zoë: {LONG_VALUE}."), None)
    for n, scope in enumerate(["Everything", "text", "Text NonText", "EVERYTHING"])
] + [
    ("a template that does not parse", "admin", item(TABLE, "Vorlage", "?save=no"),
     req("rtc.replaceTextWithJSON", {"jsondef": "{nicht json", "properties": ""}),
     500, error_says("replaceTextWithJSON: The JSON source is not well-formed JSON", code=-32602), None),
]

# A well-formed source that cannot be taken is refused with its own reason
# (a NUL in a text, a value of the wrong shape), never called badly formed;
# a request holding a NUL is no parse error either. Nothing is written.
NUL = ("A text value holds the NUL character (\\u0000), which a stored text cannot hold; nothing was written "
       "(send the text without it)")
UNUSABLE = "The JSON source cannot be used as it is: "
DOCUMENTS = "the source is to be a document object, or an array of them, whose members are items"


def refused_request(answer):
    assert answer == {"jsonrpc": "2.0", "id": 1,
                      "error": {"code": -32600, "message": "Invalid JSON request object: " + NUL}}, answer


def nul_refused_alone(answer):
    """The request with the NUL refused with its id; the one before it ran, the one after it follows the error."""
    assert [o["id"] for o in answer] == ["eins", 2, 3], answer
    got = results(answer)
    assert got[0][0] == "=" and isinstance(got[0][1], int), got
    assert got[1:] == [(-32600, "Invalid JSON request object: " + NUL), (-32021, got[2][1])], got


def parser_says(text):
    def check(answer):
        got = results(answer)
        assert got[0] == ("=", json.dumps({"@parser": {"@error": text}}, separators=(",", ":"))), got
    return check


CASES += [
    ("a request whose text holds a NUL", "admin", item(LONG),
     '{"jsonrpc":"2.0","method":"rtc.appendText","params":{"text":"Grüße\\u0000€ 東京 😀"},"id":1}'.encode(),
     400, refused_request, LONG),
    ("a batch one of whose requests holds a NUL", "admin", item(LONG),
     [req("rtc.getCount", {"targetType": "Paragraph"}, "eins"), req("rtc.appendText", {"text": "\u0000 東京"}, 2),
      req("rtc.getCount", {"targetType": "Paragraph"}, 3)],
     500, nul_refused_alone, LONG),
    ("a template whose value holds a NUL", "admin", item(LONG),
     req("rtc.replaceTextWithJSON", {"jsondef": json.dumps({"name": "Zoë\u0000😀"}), "properties": ""}),
     500, error_says("replaceTextWithJSON: " + UNUSABLE + NUL, code=-32602), LONG),
    ("a template of values without names", "admin", item(LONG),
     req("rtc.replaceTextWithJSON", {"jsondef": json.dumps(["Grüße € 東京 😀"]), "properties": ""}),
     500, error_says("replaceTextWithJSON: " + UNUSABLE + "the source is to be an object, or an array whose first "
                     "element is one, whose members name the placeholders", code=-32602), LONG),
    ("the item's note updated with a NUL", "admin", item(RULE),
     req("rti.updateWithJSON", {"sourceType": "INLINE", "source": json.dumps({"Davor": "Grüße\u0000€"})}),
     500, error_says("updateWithJSON: " + UNUSABLE + NUL, code=-32602), RULE),
    ("the item's note updated from a number", "admin", item(RULE),
     req("rti.updateWithJSON", {"sourceType": "INLINE", "source": "42"}),
     500, error_says("updateWithJSON: " + UNUSABLE + DOCUMENTS, code=-32602), RULE),
    ("the item's note updated from text that is no JSON", "admin", item(RULE),
     req("rti.updateWithJSON", {"sourceType": "INLINE", "source": "{Grüße"}),
     500, error_says("updateWithJSON: The JSON source is not well-formed JSON", code=-32602), RULE),
    ("documents added from a text", "admin", DB,
     req("db.addDocsWithJSON", {"source_Type": "INLINE", "source": json.dumps("Grüße € 東京 😀")}),
     500, error_says("addDocsWithJSON: " + UNUSABLE + DOCUMENTS, code=-32602), None),
    ("a record's fields with a NUL through the item", "admin", item(LONG),
     req("rti.appendFieldsWithJSON", {"script": json.dumps({"firstName": "Zoë\u0000"}), "properties": ""}),
     200, parser_says(NUL), LONG),
    ("a record's fields with a NUL through the chunk", "admin", item(LONG),
     req("rtc.appendFieldsWithJSON", {"jsondef": json.dumps([{"firstName": "Zoë\u0000"}]), "properties": ""}),
     200, parser_says(NUL), LONG),
]

# Fields appended from a record, through the item and through the chunk:
# numbers in full, lists with their entries.
RECORD = json.dumps({"firstName": "Zoë 😀", "age": 12345.678, "big": 1234567, "tags": ["Grüße", 2.5, True]})
SHOWN = "First Name: Zoë 😀\nAge: 12345.678\nBig: 1234567\nTags: Grüße, 2.5, True\n"
CASES += [
    ("a record's fields through the item", "admin", item(TABLE, "FelderA", "?save=no"),
     [req("rti.appendFieldsWithJSON", {"script": RECORD, "properties": ""}, 1), req("rtc.getText", None, 2)],
     200, equals("", SHOWN), None),
    ("a record's fields through the chunk", "admin", item(TABLE, "FelderB", "?save=no"),
     [req("rtc.appendFieldsWithJSON", {"jsondef": RECORD, "properties": ""}, 1), req("rtc.getText", None, 2)],
     200, equals("", SHOWN), None),
]

# The regular-expression methods are not available: refused as such, the
# item left as it was.
CASES += [
    (f"rtc.{m}", "admin", item(LONG), req(f"rtc.{m}", {"regularExpression": "Sample", p: "$0", "properties": ""}),
     500, error_says(f"{m}: Function not supported"), LONG)
    for m, p in [("regexReplace", "replacementPattern"), ("regexHighlight", "pattern"), ("regexLink", "urlpattern"),
                 ("regexPopup", "popupPattern"), ("regexKeywords", "keywordPattern")]
]

# The item's form of the update: every member, and a failure is an error.
def written_before_unid(answer):
    got = results(answer)
    assert got[0] == ("=", None), got
    document = strict(got[1][1])["korbane-results"]["documents"][0]
    assert document["Davor"] == "Grüße", document



CASES += [
    ("the item's note updated, members before the UNID", "admin", item(RULE, query="?save=no"),
     [req("rti.updateWithJSON", {"sourceType": "INLINE", "source": json.dumps({"Davor": "Grüße", "@unid": RULE})}, 1),
      req("rti.getJSON", {"itemList": "Davor"}, 2)],
     200, written_before_unid, None),
    ("the item's note updated from an unknown source type", "admin", doc(RULE),
     req("rti.updateWithJSON", {"sourceType": "XML", "source": "{}"}),
     500, error_says("updateWithJSON: " + NOT_FOUND), RULE),
]

# Refused work is an error object with the status's text, for a Reader and
# an Author alike; the stored notes and the database's documents stay.
for who in ("rita", "arno"):
    CASES += [
        (f"{who}: documents added", who, DB,
         req("db.addDocsWithJSON", {"source_Type": "INLINE", "source": json.dumps([{"Subject": "Grüße € 東京 😀"}])}),
         500, error_says("addDocsWithJSON: " + NOT_AUTHORIZED), None),
        (f"{who}: a view made", who, DB,
         req("db.addViewWithJSON", {"viewName": "Neu", "source_Type": "INLINE", "source": '[{"Subject": "x"}]'}),
         500, error_says("addViewWithJSON: " + NOT_AUTHORIZED), None),
        (f"{who}: an unknown source type", who, DB,
         req("db.calculateFromJSON", {"sourceType": "XML", "source": '[{"n": 1}]', "item": "n"}),
         500, error_says("calculateFromJSON: " + NOT_FOUND + ": " + UNKNOWN_SOURCE), None),
        (f"{who}: a view from a source type that names none", who, DB,
         req("db.addViewWithJSON", {"viewName": "Neu", "source_Type": "text", "source": '[{"Subject": "x"}]'}),
         500, error_says("addViewWithJSON: " + NOT_FOUND + ": " + UNKNOWN_SOURCE), None),
        (f"{who}: a view that is no folder", who, doc(LONG), req("doc.addToFolder", {"folder": "Memos"}),
         500, error_says("addToFolder: " + NOT_FOUND), LONG),
        (f"{who}: an agent that is not there", who, doc(LONG), req("doc.runAgent", {"agent": "Nirgends"}),
         500, error_says("runAgent: " + NOT_FOUND), LONG),
        (f"{who}: a database not enabled for JSON-RPC", who, item(LONG),
         req("rti.connect", {"server": "", "filePath": "tolvoconfig.nsf", "idStr": "100", "fieldname": "Body"}),
         500, error_says(NOT_AUTHORIZED), LONG),
        (f"{who}: a form name set", who, item(LONG), req("rti.setFormName", {"FormName": "Memo"}),
         400, equals(Err(-32600)), LONG),
        (f"{who}: a graphic written outside the export folder", who, item(PICTURES),
         req("rtc.exportGraphic", {"pathname": "../außen.gif"}, subdef="Graphic 1"),
         500, error_says("exportGraphic: Invalid file name or path", code=-32602), PICTURES),
        (f"{who}: a file attached from outside the import folder", who, item(LONG),
         [req("rtc.appendFileAttachment", {"pathname": "/etc/passwd"}, 1),
          req("rtc.appendImportFile", {"pathname": "../vadav.ini"}, 2)],
         500, equals(Err(-32602), Err(-32021)), LONG),
    ]

for name, user, path, body, status, check, unchanged in CASES:
    before = dump(unchanged) if unchanged else None
    got_status, content_type, text = post(user, path, body)
    try:
        assert got_status == status, f"status {got_status}, not {status}: {text[:300]}"
        assert content_type.lower().startswith("application/json"), content_type
        answer = strict(text)
        check(answer)
        if unchanged:
            assert dump(unchanged) == before, "the stored note changed"
    except Exception as e:  # noqa: BLE001 - every row is reported
        failures.append(f"{name}: {e!r}")

# The rendered note holds no item of type 0 (no field of the form registered).
if re.search(r"type 0000", dump(TABLE)) or "$Fields" in dump(TABLE):
    failures.append("appendRenderedNote left field registrations: " + dump(TABLE))

# The tool prints a message line only for a message.
tool = admin("richtext", "richtext.nsf", TABLE, "Body", "Table 1; Row 2; Column 2", "--set", "CellColor", "#ff8800",
             "--save")
if tool.returncode != 0 or "message=" in tool.stdout or "\nresult=1\n" not in tool.stdout:
    failures.append(f"richtext --set CellColor: {tool.returncode} {tool.stdout!r}")

# The library's C entry points, as an outside caller takes them (not from a
# sanitizer build, whose runtime must be the first library of the process).
with open(FILTER, "rb") as f:
    sanitized = b"libasan.so" in f.read()
library = None if sanitized else ctypes.CDLL(FILTER)
pattern = library.GenerateBufferFromRegexPattern if library else None
if library:
    pattern.restype = ctypes.c_uint16
    out = ctypes.create_string_buffer(64)
    subject = "Grüße=東京".encode()
    offsets = (ctypes.c_uint32 * 6)(0, len(subject), 0, 7, 8, len(subject))
    length = pattern(out, subject, 0, 0, offsets, 2, "$2 → $1".encode())
    if out.value.decode() != "東京 → Grüße" or length != len(out.value):
        failures.append(f"GenerateBufferFromRegexPattern: {length} {out.value!r}")
    library.LookupChunkProperty.restype = ctypes.c_void_p
    library.LookupItemProperty.restype = ctypes.c_void_p
    if not library.LookupChunkProperty(b"Text") or not library.LookupItemProperty(b"AutoMergeText"):
        failures.append("LookupChunkProperty or LookupItemProperty found no row")

# The update wrote the member before "@unid".
if not re.search(r"Vorher", dump(RULE)) or not re.search(r"Nachher", dump(RULE)):
    failures.append("updateWithJSON left out members: " + dump(RULE))

# The refused additions made no document.
if len(MEMO) != len(memos()):
    failures.append(f"refused additions made documents: {sorted(set(memos()) - set(MEMO))}")

# A view made from a sample whose member names are beyond ASCII, selecting a
# form so named, shows those items of a document posted over REST, in every
# export format.
def get(user, path):
    auth = base64.b64encode(f"{user}:{USERS[user]}".encode()).decode()
    request = urllib.request.Request(f"http://127.0.0.1:{PORT}{path}", headers={"Authorization": "Basic " + auth})
    with urllib.request.urlopen(request) as r:
        return r.headers.get_content_charset(), r.read()


NAMES = {"Größe": "groß 😀", "東京": "€ 5", "Ωmega": "Ärger"}
sample = json.dumps([dict({"Subject": "x"}, **{k: "y" for k in NAMES})], ensure_ascii=False)
status, _, answer = post("admin", "/demo.nsf/api/tolvo/rpc",
                         req("db.addViewWithJSON", {"viewName": "Maße", "source_Type": "INLINE", "source": sample,
                                                     "properties": "Form=Maß"}))
if status != 200 or strict(answer).get("result") is not True:
    failures.append(f"addViewWithJSON with names beyond ASCII: {status} {answer}")
posted = dict({"Form": "Maß", "Subject": "Grüße € 東京 😀"}, **NAMES)
status, _, answer = post("admin", "/demo.nsf/api/tolvo/documents", posted)
if status != 201:
    failures.append(f"a document with names beyond ASCII not posted: {status} {answer}")
VIEW = "/demo.nsf/api/tolvo/views/" + urllib.parse.quote("Maße")
charset, body = get("admin", VIEW + "?format=json")
rows = strict(body.decode(charset))
if [r.get("@form") for r in rows] != ["Maß"]:
    failures.append(f"the view of the form Maß selected {rows}")
charset, body = get("admin", VIEW + "?format=csv")
table = list(csv.reader(io.StringIO(body.decode(charset), newline="")))
rows += [dict(zip(table[0], r)) for r in table[1:] if len(r) == len(table[0])]
charset, body = get("admin", VIEW + "?format=xml")
rows += [{e.tag: e.text or "" for e in d} for d in ET.fromstring(body).iter("document")]
if len(rows) != 3 or any(r.get(k) != v for r in rows for k, v in NAMES.items()):
    failures.append(f"a view's columns named beyond ASCII read back as {rows}")

if failures:
    print("exchanges:\n  " + "\n  ".join(failures), file=sys.stderr)
    sys.exit(1)
print(f"exchanges: {len(CASES)} exchanges answered as expected, the tool"
      + (" (the C entry points are left to the unit tests in a sanitizer build)" if sanitized
         else " and the C entry points too"))
