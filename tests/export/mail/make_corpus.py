#!/usr/bin/env python3
"""Writes a corpus of mail messages as other mailers write them, with the
standard library's email package, into a folder (made at test time, so no
one's mail is copied):

  python3 make_corpus.py OUTDIR

The messages vary what a reader must keep: the three policies (default,
compat32, SMTP), folded and unfolded headers, every transfer encoding,
mixed, alternative and related levels alone and nested, attachment names
beyond ASCII in RFC 2231 and RFC 2047 form, pictures of the common types
inline and attached, a calendar, and text in ten character sets. Fixed
dates, ids and boundaries: the same bytes on every run. Prints one line per
message: its file name."""
import base64
import email.charset
import email.policy
import os
import quopri
import sys
from email.header import Header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

GIF = bytes.fromhex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b")
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c63f8ffff3f0005fe02fea7d6a48e0000000049454e44ae426082")
JPEG = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffdb004300" + "01" * 64 +
                     "ffc0000b080001000101011100ffc40014000100000000000000000000000000000000"
                     "09ffc40014100100000000000000000000000000000000ffda0008010100003f00d2cf20ffd9")
WEBP = bytes.fromhex("524946461a000000574542505650384c0d0000002f0000001007101111888808")
SVG = b'<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1"/></svg>\n'
BMP = bytes.fromhex("424d3a0000000000000036000000280000000100000001000000010018000000"
                    "000004000000130b0000130b00000000000000000000ffffff00")
PICTURES = [("gif", GIF), ("png", PNG), ("jpeg", JPEG), ("webp", WEBP), ("svg+xml", SVG), ("bmp", BMP)]
PDF = b"%PDF-1.4\n% \xe2\xe3\xcf\xd3\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"
BINARY = bytes(range(256)) + b"\nbare\nline feeds\r\nand one CR LF\n"
CALENDAR = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Videda//Corpus//EN\r\nMETHOD:REQUEST\r\n"
            "BEGIN:VEVENT\r\nUID:corpus-1@example.org\r\nDTSTAMP:20261203T083000Z\r\n"
            "DTSTART:20261210T090000Z\r\nDTEND:20261210T100000Z\r\nSUMMARY:Grüße aus Zürich\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n")
DATE = "Thu, 03 Dec 2026 09:30:00 +0100"
LONG = ("A subject long enough that a writer folds it over more than one line, with words "
        "beyond ASCII: Grüße aus Zürich, € and 東京")
# Ten character sets and words each holds.
CHARSETS = [
    ("utf-8", "Grüße € 東京 😀"),
    ("iso-8859-1", "Grüße aus Zürich, señor"),
    ("iso-8859-2", "Zażółć gęślą jaźń"),
    ("iso-8859-15", "Œuvre à 5 € pour Ÿves"),
    ("iso-8859-7", "Γειά σου κόσμε"),
    ("koi8-r", "Привет, мир"),
    ("shift_jis", "日本語のテキスト、東京"),
    ("euc-jp", "日本語のテキスト、大阪"),
    ("iso-2022-jp", "日本語のメール"),
    ("gb2312", "中文电子邮件"),
]
NAMES = ["Grüße.txt", "résumé €.pdf", "東京 報告.bin", "plain.txt"]
POLICIES = [("default", email.policy.default), ("smtp", email.policy.SMTP), ("compat32", email.policy.compat32)]


def head(msg, subject, number, fold=True):
    msg["From"] = "Ann Example <ann@example.org>"
    modern = isinstance(msg, EmailMessage)
    # the older interface writes words beyond ASCII as it is given them
    msg["To"] = "Reader <reader@example.org>, %s <bjorn@example.org>" % (
        "Björn" if modern else Header("Björn", "utf-8").encode())
    msg["Subject"] = subject if modern or subject.isascii() else Header(subject, "utf-8")
    msg["Date"] = DATE
    msg["Message-ID"] = "<corpus-%d@example.org>" % number
    return msg


def modern(policy, subject, number):
    return head(EmailMessage(policy=policy), subject, number)


def text_part(words, charset, subtype, cte):
    """A text part in the older interface, which keeps any transfer encoding."""
    data = (words + "\n").encode(charset)
    if cte == "7bit" and max(data, default=0) > 127:
        cte = "quoted-printable"
    part = MIMEBase("text", subtype, charset=charset)
    encode(part, data, cte)
    return part


def encode(part, data, cte):
    if cte == "base64":
        payload = base64.encodebytes(data).decode("ascii")
    elif cte == "quoted-printable":
        payload = quopri.encodestring(data).decode("ascii")
    else:
        # raw bytes, which the bytes generator writes as they are
        payload = data.decode("ascii", "surrogateescape")
    part.set_payload(payload)
    del part["Content-Transfer-Encoding"]
    part["Content-Transfer-Encoding"] = cte


def attachment(data, maintype, subtype, name, form, cte="base64"):
    part = MIMEBase(maintype, subtype)
    encode(part, data, cte)
    if form == "2047":
        part.add_header("Content-Disposition", "attachment",
                        filename=Header(name, "utf-8").encode() if not name.isascii() else name)
    else:
        part.add_header("Content-Disposition", "attachment",
                        filename=("utf-8", "", name) if not name.isascii() else name)
    return part


def corpus():
    made = []

    def add(stem, msg, unfold=False):
        made.append(("%02d_%s" % (len(made) + 1, stem), msg, unfold))

    # Plain text in each character set and transfer encoding, three policies.
    for i, (charset, words) in enumerate(CHARSETS):
        for cte in ("quoted-printable", "base64", "8bit"):
            if cte == "8bit" and charset == "iso-2022-jp":
                cte = "7bit"
            msg = MIMEMultipart("alternative")
            head(msg, "Text in %s as %s" % (charset, cte), len(made))
            msg.attach(text_part(words, charset, "plain", cte))
            msg.attach(text_part("<html><body><p>%s</p></body></html>" % words, charset, "html", cte))
            add("%s_%s" % (charset, cte), msg)
    # Policies, folded and unfolded headers, with attachments of every encoding.
    for name, policy in POLICIES:
        for fold in (True, False):
            pol = policy
            msg = modern(pol, LONG if fold else "Unfolded: " + LONG, len(made)) \
                if policy is not email.policy.compat32 else head(MIMEMultipart(), LONG, len(made))
            if policy is email.policy.compat32:
                msg.attach(text_part("Grüße, see the files.", "utf-8", "plain", "quoted-printable"))
                msg.attach(attachment(PDF, "application", "pdf", NAMES[1], "2047"))
                msg.attach(attachment(BINARY, "application", "octet-stream", NAMES[2], "2231"))
            else:
                msg.set_content("Grüße, see the files.\n")
                msg.add_attachment(PDF, maintype="application", subtype="pdf", filename=NAMES[1])
                msg.add_attachment(BINARY, maintype="application", subtype="octet-stream", filename=NAMES[2])
            add("%s_%s" % (name, "folded" if fold else "unfolded"), msg, unfold=not fold)
    # Every transfer encoding of an attachment.
    for cte in ("7bit", "8bit", "quoted-printable", "base64", "binary"):
        data = {"7bit": b"seven bit text\n", "8bit": "eight bit Grüße\n".encode()}.get(cte, BINARY)
        for form in ("2231", "2047"):
            msg = head(MIMEMultipart(), "An attachment as %s, its name in RFC %s" % (cte, form), len(made))
            msg.attach(text_part("The file is attached.", "us-ascii", "plain", "7bit"))
            msg.attach(attachment(data, "application", "octet-stream", NAMES[0] if form == "2231" else NAMES[2],
                                  form, cte))
            add("cte_%s_%s" % (cte.replace("-", ""), form), msg)
    # Pictures of each type, shown inline by cid: and attached.
    for kind, data in PICTURES:
        msg = modern(email.policy.default, "A %s shown and attached" % kind, len(made))
        msg.set_content("A picture.\n")
        msg.add_alternative('<html><body><p>A picture</p><p><img src="cid:%s@example.org" alt="x"></p>'
                            "</body></html>\n" % kind.split("+")[0], subtype="html")
        msg.get_payload()[1].add_related(data, maintype="image", subtype=kind,
                                         cid="<%s@example.org>" % kind.split("+")[0])
        msg.add_attachment(data, maintype="image", subtype=kind, filename="Bild ä.%s" % kind.split("+")[0])
        add("picture_%s" % kind.split("+")[0], msg)
    # Levels: related alone, alternative in related, mixed around both, nested messages.
    msg = modern(email.policy.SMTP, "Related alone", len(made))
    msg.set_content('<html><body><p>Logo</p><img src="cid:logo@example.org"></body></html>\n', subtype="html")
    msg.add_related(PNG, maintype="image", subtype="png", cid="<logo@example.org>")
    add("related", msg)
    # Pictures of three types side by side, nothing between them: each keeps its own type.
    msg = modern(email.policy.default, "Three pictures side by side", len(made))
    msg.set_content('<html><body><p>Pictures</p><img src="cid:p0@example.org"><img src="cid:g1@example.org">'
                    '<img src="cid:j2@example.org"></body></html>\n', subtype="html")
    msg.add_related(PNG, maintype="image", subtype="png", cid="<p0@example.org>")
    msg.add_related(GIF, maintype="image", subtype="gif", cid="<g1@example.org>")
    msg.add_related(JPEG, maintype="image", subtype="jpeg", cid="<j2@example.org>")
    add("related_side_by_side", msg)
    msg = modern(email.policy.SMTP, "Alternative in related in mixed", len(made))
    msg.set_content("Words and a logo.\n")
    msg.add_alternative('<html><body><p>Words and a logo</p><img src="cid:logo2@example.org"></body></html>\n',
                        subtype="html")
    msg.get_payload()[1].add_related(GIF, maintype="image", subtype="gif", cid="<logo2@example.org>")
    msg.add_attachment(PDF, maintype="application", subtype="pdf", filename=NAMES[1])
    add("mixed_alternative_related", msg)
    msg = head(MIMEMultipart("mixed"), "Mixed in mixed", len(made))
    inner = MIMEMultipart("mixed")
    inner.attach(text_part("Inside.", "utf-8", "plain", "8bit"))
    inner.attach(attachment(PDF, "application", "pdf", "inner.pdf", "2231"))
    msg.attach(text_part("Outside.", "utf-8", "plain", "8bit"))
    msg.attach(inner)
    add("mixed_in_mixed", msg)
    # A calendar beside the words.
    msg = modern(email.policy.SMTP, "A meeting", len(made))
    msg.set_content("A meeting.\n")
    msg.add_alternative(CALENDAR, subtype="calendar", params={"method": "REQUEST"})
    add("calendar_alternative", msg)
    # HTML only, plain only, in each policy.
    for name, policy in POLICIES:
        if policy is email.policy.compat32:
            msg = head(MIMEText("<html><body><p>Only HTML, Grüße</p></body></html>\n", "html", "utf-8"),
                       "HTML only (%s)" % name, len(made))
        else:
            msg = modern(policy, "HTML only (%s)" % name, len(made))
            msg.set_content("<html><body><p>Only HTML, Grüße</p></body></html>\n", subtype="html")
        add("html_only_%s" % name, msg)
        if policy is email.policy.compat32:
            msg = head(MIMEText("Only words, Grüße.\n", "plain", "utf-8"), "Plain only (%s)" % name, len(made))
        else:
            msg = modern(policy, "Plain only (%s)" % name, len(made))
            msg.set_content("Only words, Grüße.\n")
        add("plain_only_%s" % name, msg)
    return made


def fixed_boundaries(msg, stem):
    for n, part in enumerate(msg.walk()):
        if part.is_multipart():
            part.set_boundary("==%s-%d==" % (stem, n))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for stem, msg, unfold in corpus():
        fixed_boundaries(msg, stem)
        # unfolded: every header on one line, however long
        policy = msg.policy.clone(max_line_length=None) if unfold else msg.policy
        with open(os.path.join(out, stem + ".eml"), "wb") as f:
            f.write(msg.as_bytes(policy=policy))
        print(stem + ".eml")


main()
