#!/usr/bin/env python3
"""Messages in the header shapes other mailers write that the standard
library's email package never does, and three hostile ones, written by hand
into a folder at test time:

  python3 make_shapes.py OUTDIR

nested_*: a multipart/mixed whose multipart/alternative level is opened by a
Content-Type line with one blank, none, or a tab after its colon; outlook: a
multipart/related message with a folded Content-Type, quoted-printable
windows-1252 HTML and a picture by Content-ID; undisposed: files sent
without a Content-Disposition, one named, one not; same_name, same_long_name: two files
sent under one name (of 255 bytes in the second); ascii_html: HTML declared
us-ascii whose characters beyond ASCII are entities; two_texts, two_charsets: a
mixed level of two text parts, in one character set or two; jis_names: a subject and a file name in ISO-2022-JP, an escape per character;
base64_html, utf8_plain, jis_plain: one text part in base64, 8bit UTF-8 or ISO-2022-JP; cell_background:
a table cell whose background is a picture sent by Content-ID; cell_backgrounds: two cells, one picture
named by a background attribute, one by a style;
hostile_*: a body whose
closing delimiter is missing, a 5,000-byte header line, and bad base64.
Prints one line per message: its file name."""
import base64
import os
import sys

PDF = b"%PDF-1.4\n%%EOF\n"
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4//8/AAX+Av6n1qSOAAAAAElFTkSuQmCC")


def message(subject, content_type, body, extra=""):
    head = ("From: =?utf-8?q?Gr=C3=BC=C3=9Fe?= <ann@example.org>\r\n"
            "To: reader@example.org, =?iso-8859-1?q?Bj=F6rn?= <bjorn@example.org>\r\n"
            "Subject: %s\r\nDate: Thu, 03 Dec 2026 09:30:00 +0100\r\nMIME-Version: 1.0\r\n%s"
            "Content-Type: %s\r\n\r\n") % (subject, extra, content_type)
    return head.encode("ascii") + body


def nested(blank):
    body = ("--B1\r\nContent-Type:%smultipart/alternative; boundary=\"B2\"\r\n\r\n"
            "--B2\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain words\r\n"
            "--B2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html words Gr\u00fc\u00dfe</p>\r\n--B2--\r\n"
            "--B1\r\nContent-Type: application/pdf; name=\"x.pdf\"\r\n"
            "Content-Disposition: attachment; filename=\"x.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "%s\r\n--B1--\r\n") % (blank, base64.b64encode(PDF).decode())
    return message("=?utf-8?b?R3LDvMOfZSDigqwg5p2x5LqsIPCfmIA=?=", "multipart/mixed; boundary=\"B1\"",
                   body.encode("utf-8"))


def outlook():
    b = "----=_NextPart_000_0001_01D9.ABC"
    body = ("--%s\r\nContent-Type: text/html;\r\n\tcharset=\"windows-1252\"\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
            "<html><body><p>na=EFve =93quotes=94 =80 <img src=3D\"cid:image001.png@01D9ABC\"></p></body></html>\r\n\r\n"
            "--%s\r\nContent-Type: image/png;\r\n\tname=\"image001.png\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-ID: <image001.png@01D9ABC>\r\n\r\n%s\r\n\r\n"
            "--%s\r\nContent-Type: application/pdf; name=\"=?windows-1252?q?=93Bericht=94.pdf?=\"\r\n"
            "Content-Disposition: attachment; filename=\"=?windows-1252?q?=93Bericht=94.pdf?=\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n%s\r\n\r\n--%s--\r\n") % (
        b, b, base64.b64encode(PNG).decode(), b, base64.b64encode(PDF).decode(), b)
    return message("Outlook =?windows-1252?Q?=93style=94?=",
                   "multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"%s\"" % b, body.encode("ascii"))


def undisposed():
    body = ("--B1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nfiles without a disposition\r\n"
            "--B1\r\nContent-Type: application/pdf; name=\"nd.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "%s\r\n--B1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "%s\r\n--B1--\r\n") % (base64.b64encode(PDF).decode(), base64.b64encode(PDF).decode())
    return message("undisposed", "multipart/mixed; boundary=\"B1\"", body.encode("ascii"))


def same_name(name="a.bin"):
    body = "--B1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\ntwo files of one name\r\n"
    for words in (b"first file\n", b"second file, other bytes\n"):
        body += ("--B1\r\nContent-Type: application/octet-stream; name=\"%s\"\r\n"
                 "Content-Disposition: attachment; filename=\"%s\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                 "%s\r\n") % (name, name, base64.b64encode(words).decode())
    return message("same name", "multipart/mixed; boundary=\"B1\"", (body + "--B1--\r\n").encode("ascii"))


def cell_background():
    """A table cell whose background is a picture the message sends."""
    body = ("--R1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            "<html><body><table><tr><td style=\"background-image: url(cid:bg1@example.org)\">Gr\u00fc\u00dfe</td>"
            "</tr></table></body></html>\r\n"
            "--R1\r\nContent-Type: image/png; name=\"bg.png\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-ID: <bg1@example.org>\r\n\r\n%s\r\n--R1--\r\n") % base64.b64encode(PNG).decode()
    return message("cell background", "multipart/related; type=\"text/html\"; boundary=\"R1\"",
                   body.encode("utf-8"))


def cell_backgrounds():
    """Cells whose backgrounds are pictures the message sends, named by a
    background attribute and by a style, each picture its own part."""
    blue = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNgYPgPAAEDAQAIicLsAAAAAElFTkSuQmCC")
    body = ("--R1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            "<html><body><table><tr><td background=\"cid:bgattr@example.org\">Gr\u00fc\u00dfe \u20ac</td>"
            "<td style=\"color: black; background-image: url(cid:bgstyle@example.org); background-repeat: no-repeat\">"
            "\u6771\u4eac \U0001F600</td></tr></table></body></html>\r\n"
            "--R1\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-ID: <bgattr@example.org>\r\n\r\n%s\r\n"
            "--R1\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-ID: <bgstyle@example.org>\r\n\r\n%s\r\n--R1--\r\n") % (
                base64.b64encode(PNG).decode(), base64.b64encode(blue).decode())
    return message("cell backgrounds", "multipart/related; type=\"text/html\"; boundary=\"R1\"",
                   body.encode("utf-8"))


def jis_names():
    """A subject and a file name in ISO-2022-JP with an escape sequence per
    character (an RFC 2047 word and an RFC 2231 parameter)."""
    def per_character(text):
        return b"".join(c.encode("iso-2022-jp") for c in text)
    subject = "=?iso-2022-jp?b?%s?=" % base64.b64encode(per_character("日本語")).decode()
    name = "".join("%%%02X" % b for b in per_character("報告書")) + ".pdf"
    body = ("--B1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nwords\r\n"
            "--B1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename*=iso-2022-jp''%s\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n%s\r\n--B1--\r\n") % (name, base64.b64encode(PDF).decode())
    return message(subject, "multipart/mixed; boundary=\"B1\"", body.encode("ascii"))


def ascii_html():
    body = ("--B1\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\nGruesse\r\n"
            "--B1\r\nContent-Type: text/html; charset=\"us-ascii\"\r\n\r\n"
            "<p>Gr&uuml;&szlig;e &euro; &#26481;&#20140;</p>\r\n--B1--\r\n")
    return message("ascii html", "multipart/alternative; boundary=\"B1\"", body.encode("ascii"))


def single(content_type, encoding, body):
    """A message of one text part in the given transfer encoding."""
    return message("single", content_type, body, "Content-Transfer-Encoding: %s\r\n" % encoding)


def two_texts(first, second):
    """A mixed level of two inline text parts, each in its own character set."""
    body = b""
    for charset, words in (first, second):
        body += ("--T1\r\nContent-Type: text/plain; charset=\"%s\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                 % charset).encode("ascii") + words.encode(charset) + b"\r\n"
    return message("two texts", "multipart/mixed; boundary=\"T1\"", body + b"--T1--\r\n")


def hostile_no_end():
    body = ("--XX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nwords, and no closing line\r\n"
            "--XX\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
            "Content-Disposition: attachment; filename=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "%s\r\n") % base64.b64encode(PDF).decode()
    return message("no end", "multipart/mixed; boundary=\"XX\"", body.encode("ascii"))


def hostile_long_header():
    body = "--YY\r\nContent-Type: text/plain\r\n\r\nlong words\r\n--YY--\r\n"
    return message("L" * 5000, "multipart/mixed; boundary=\"YY\"", body.encode("ascii"),
                   extra="X-Long: " + "y" * 5000 + "\r\n")


def hostile_bad_base64():
    body = ("--ZZ\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "PGh0bWw+!!!@@@###\r\n\r\n"
            "--ZZ\r\nContent-Type: image/png\r\nContent-ID: <p@example.org>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "####====\r\n--ZZ--\r\n")
    return message("bad base64", "multipart/mixed; boundary=\"ZZ\"", body.encode("ascii"))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    made = [("nested_blank", nested(" ")), ("nested_none", nested("")), ("nested_tab", nested("\t")),
            ("outlook", outlook()), ("undisposed", undisposed()), ("same_name", same_name()),
            ("same_long_name", same_name("L" * 251 + ".bin")), ("cell_background", cell_background()),
            ("cell_backgrounds", cell_backgrounds()),
            ("ascii_html", ascii_html()), ("jis_names", jis_names()),
            ("two_texts", two_texts(("utf-8", "first part Grüße"), ("utf-8", "second part € 東京"))),
            ("two_charsets", two_texts(("shift_jis", "first part 日本語のテキスト、東京"), ("koi8-r", "second part Привет, мир"))),
            ("base64_html", single("text/html; charset=\"utf-8\"", "base64", base64.encodebytes(
                "<p><b>&amp;</b> Grüße € 東京 😀</p>".encode("utf-8")).replace(b"\n", b"\r\n"))),
            ("utf8_plain", single("text/plain; charset=\"utf-8\"", "8bit", "Grüße € 東京 😀\r\n".encode("utf-8"))),
            ("jis_plain", single("text/plain; charset=\"iso-2022-jp\"", "7bit",
                                 "日本語の行、東京\r\n".encode("iso-2022-jp"))),
            ("hostile_no_end", hostile_no_end()),
            ("hostile_long_header", hostile_long_header()), ("hostile_bad_base64", hostile_bad_base64())]
    for stem, data in made:
        with open(os.path.join(out, stem + ".eml"), "wb") as f:
            f.write(data)
        print(stem + ".eml")


main()
