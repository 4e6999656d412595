#!/usr/bin/env python3
"""Writes the small mail messages of this folder with the standard library's
email package, as other mailers write them. Run once; the files are kept:

  python3 make_fixtures.py          (in this folder)

Each message carries a fixed Message-ID and Date and fixed boundaries, so
that running it again gives the same bytes."""
import email.policy
import os
from email.message import EmailMessage
from email.mime.multipart import MIMEMultipart
from email.header import Header
from email.mime.text import MIMEText

# One white pixel of each picture type.
GIF = bytes.fromhex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b")
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c63f8ffff3f0005fe02fea7d6a48e0000000049454e44ae426082")
WEBP = bytes.fromhex("524946461a000000574542505650384c0d0000002f0000001007101111888808")
SVG = b'<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1"/></svg>\n'
BMP = bytes.fromhex("424d3a0000000000000036000000280000000100000001000000010018000000"
                    "000004000000130b0000130b00000000000000000000ffffff00")
PDF = b"%PDF-1.4\n% \xe2\xe3\xcf\xd3\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"
# Bytes a line-end conversion would change: bare LFs, no CR.
BINARY = b"first line\nsecond line\n\xe2\x82\xac\xff\xfe\x01 end\n"

DATE = "Thu, 03 Dec 2026 09:30:00 +0100"


def base(subject, policy=email.policy.SMTP, cls=EmailMessage):
    msg = cls(policy=policy) if cls is EmailMessage else cls
    msg["From"] = "Ann Example <ann@example.org>"
    msg["To"] = "Reader <reader@example.org>"
    msg["Subject"] = subject
    msg["Date"] = DATE
    msg["Message-ID"] = "<%s@example.org>" % subject.split()[0].lower()
    return msg


def fixed_boundaries(msg, stem):
    for n, part in enumerate(msg.walk()):
        if part.get_content_maintype() == "multipart":
            part.set_boundary("==%s-%d==" % (stem, n))


def plain_with_pdf():
    msg = base("plainpdf Plain text with a PDF")
    msg.set_content("Grüße, the report is attached.\n", charset="utf-8", cte="quoted-printable")
    msg.add_attachment(PDF, maintype="application", subtype="pdf", filename="report.pdf")
    return msg


def plain_named():
    # names beyond ASCII (RFC 2231) and a subject folded over three lines
    msg = base("plainnamed A subject long enough that a writer folds it over more than one line, "
               "with words beyond ASCII: Grüße aus Zürich, € and 東京")
    msg.set_content("Grüße, see the files.\n")
    msg.add_attachment(PDF, maintype="application", subtype="pdf", filename="résumé €.pdf")
    msg.add_attachment(BINARY, maintype="application", subtype="octet-stream", filename="東京 報告.bin")
    return msg


def binary_part():
    msg = base("binary A part sent as binary", policy=email.policy.default)
    msg.set_content("The data is attached.\n")
    msg.add_attachment(BINARY, maintype="application", subtype="octet-stream", filename="data.bin", cte="binary")
    return msg


def pictures():
    msg = base("pictures Pictures of several types")
    html = ("<html><body><p>Four pictures</p>"
            "<p><img src=\"cid:gif@example.org\" alt=\"gif\"></p>"
            "<p><img src=\"cid:webp@example.org\" alt=\"webp\"></p>"
            "<p><img src=\"cid:svg@example.org\" alt=\"svg\"></p>"
            "<p><img src=\"cid:bmp@example.org\" alt=\"bmp\"></p></body></html>\n")
    msg.set_content("Four pictures\n")
    msg.add_alternative(html, subtype="html")
    related = msg.get_payload()[1]
    related.add_related(GIF, maintype="image", subtype="gif", cid="<gif@example.org>")
    related.add_related(WEBP, maintype="image", subtype="webp", cid="<webp@example.org>")
    related.add_related(SVG, maintype="image", subtype="svg+xml", cid="<svg@example.org>")
    related.add_related(BMP, maintype="image", subtype="bmp", cid="<bmp@example.org>")
    return msg


def cid_attached():
    """A picture sent as an attachment that the HTML also shows by its Content-ID."""
    msg = base("cidattached A picture attached and shown")
    msg.set_content("<html><body><p>The photo:</p><p><img src=\"cid:photo@example.org\" alt=\"photo\"></p>"
                    "</body></html>\n", subtype="html")
    msg.add_related(PNG, maintype="image", subtype="png", cid="<photo@example.org>", filename="photo.png",
                    disposition="attachment")
    return msg


# Text in a national character set, as a plain part and an HTML part.
CHARSETS = [
    ("shift_jis", "日本語のテキスト、東京の帳簿"),
    ("euc-jp", "日本語のテキスト、大阪"),
    ("iso-8859-2", "Zażółć gęślą jaźń"),
    ("iso-8859-15", "Œuvre à 5 € pour Ÿves"),
    ("koi8-r", "Привет, мир"),
]


def national(charset, words):
    msg = base("charset-%s Text in %s" % (charset, charset))
    msg.set_content(words + "\n", charset=charset, cte="quoted-printable")
    msg.add_alternative("<html><body><p>%s</p></body></html>\n" % words, subtype="html", charset=charset,
                        cte="base64")
    return msg


# Text only, in sets whose characters are byte pairs: a plain part alone
# (written by either policy: compat32 sends Shift_JIS as ISO-2022-JP), and
# an HTML part alone. Markup characters in the words, and the long vowel
# mark, which ISO-2022-JP writes with the byte of "<".
WORDS_ONLY = [
    ("iso_2022_jp_plain", "iso-2022-jp", "plain", "日本語のメール、東京ー"),
    ("iso_2022_jp_compat", "shift_jis", "compat32", "日本語のメール、大阪ー"),
    ("iso_2022_jp_html", "iso-2022-jp", "html", "日本語のメール、京都ー"),
    ("big5_plain", "big5", "plain", "中文郵件、臺北"),
    ("gb2312_plain", "gb2312", "plain", "中文邮件、北京"),
    ("euc_kr_plain", "euc-kr", "plain", "한국어 메일, 서울"),
    # syllables KS X 1001 lacks, which EUC-KR spells in eight bytes each
    ("euc_kr_composed", "euc-kr", "plain", "똠방각하, 꺠 서울"),
]


def words_only(charset, kind, words):
    text = words + " <b>&</b>\n"
    if kind == "compat32":
        return base("wordsonly " + charset, policy=email.policy.compat32, cls=MIMEText(text, "plain", charset))
    msg = base("wordsonly %s %s" % (kind, charset))
    if kind == "html":
        msg.set_content("<html><body><p>%s &amp;</p></body></html>\n" % words, subtype="html", charset=charset)
    else:
        msg.set_content(text, charset=charset)
    return msg


# The subject and the words in GB18030 (base64): the euro sign, which GBK
# writes as one byte, and characters only its four-byte sequences hold.
GB18030_WORDS = "a€b 喆 c😀d Grüße"


def gb18030_words():
    msg = base("gb18030", policy=email.policy.compat32, cls=MIMEText(GB18030_WORDS + " <b>&</b>\n", "plain",
                                                                      "gb18030"))
    del msg["Subject"]
    msg["Subject"] = Header(GB18030_WORDS, "gb18030")
    return msg


# A meeting request: its calendar an alternative of the words, in UTF-8
# beyond ASCII, with LF line ends (policy default: 8bit; compat32: base64).
CALENDAR = ("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example//Mail//EN\nMETHOD:REQUEST\nBEGIN:VEVENT\n"
            "UID:meeting-1@example.org\nDTSTAMP:20261203T093000Z\nDTSTART:20261204T093000Z\n"
            "SUMMARY:Grüße Besprechung\nEND:VEVENT\nEND:VCALENDAR\n")


def calendar(kind):
    if kind == "compat32":
        msg = base("calendarcompat A meeting", policy=email.policy.compat32, cls=MIMEMultipart("alternative"))
        msg.attach(MIMEText("A meeting, Grüße.\n", "plain", "utf-8"))
        msg.attach(MIMEText(CALENDAR, "calendar", "utf-8"))
        return msg
    msg = base("calendar A meeting")
    msg.set_content("A meeting, Grüße.\n")
    msg.add_alternative(CALENDAR, subtype="calendar", charset="utf-8", params={"method": "REQUEST"})
    return msg


def same_cid(n, picture):
    """Two messages whose pictures share one Content-ID."""
    msg = base("samecid%d Logo %d" % (n, n))
    msg.set_content("<html><body><p>Logo %d</p><p><img src=\"cid:logo@example.org\" alt=\"logo\"></p>"
                    "</body></html>\n" % n, subtype="html")
    msg.add_related(picture, maintype="image", subtype=("gif" if picture is GIF else "png"),
                    cid="<logo@example.org>")
    return msg


def plain_only():
    msg = base("plainonly One plain part", policy=email.policy.compat32, cls=MIMEText("Just words, Grüße.\n",
                                                                                           "plain", "utf-8"))
    return msg


def remote_frame():
    msg = base("frame A remote frame")
    msg.set_content("<html><body><p>Before the frame</p>"
                    "<iframe src=\"http://example.com/tracker.html\" width=\"1\" height=\"1\"></iframe>"
                    "<p>After the frame</p></body></html>\n", subtype="html")
    return msg


def forwarded():
    inner = base("inner The message forwarded")
    inner.set_content("Words of the forwarded message, Grüße.\n")
    inner.add_attachment(PDF, maintype="application", subtype="pdf", filename="inner.pdf")
    msg = base("forwarded A message forwarded as an attachment")
    msg.set_content("See the message below.\n")
    msg.add_attachment(inner)
    return msg


def forwarded_named():
    inner = base("innernamed The message forwarded, Grüße € 東京 😀")
    inner.set_content("Words of the forwarded message, Grüße € 東京 😀.\n")
    msg = base("forwardednamed A message forwarded under a name")
    msg.set_content("See the message attached.\n")
    msg.add_attachment(inner, filename="forwarded.mht")
    return msg


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    made = [("plain_pdf", plain_with_pdf()), ("binary", binary_part()), ("plain_named", plain_named()),
            ("pictures", pictures()),
            ("cid_attached", cid_attached()), ("same_cid_1", same_cid(1, GIF)), ("same_cid_2", same_cid(2, PNG)),
            ("plain_only", plain_only()), ("remote_frame", remote_frame()), ("forwarded", forwarded()),
            ("forwarded_named", forwarded_named())]
    made += [("charset_" + c.replace("-", "_"), national(c, w)) for c, w in CHARSETS]
    made += [("charset_" + stem, words_only(c, kind, w)) for stem, c, kind, w in WORDS_ONLY]
    made += [("charset_gb18030_plain", gb18030_words())]
    made += [("calendar_alternative", calendar("default")), ("calendar_compat", calendar("compat32"))]
    for stem, msg in made:
        fixed_boundaries(msg, stem)
        with open(os.path.join(here, stem + ".eml"), "wb") as f:
            f.write(msg.as_bytes())


main()
