#!/usr/bin/env python3
"""Mail messages written by the standard library's email package, for the
tests that read mail written by another program.

  make_mail.py text OUT SUBJECT CHARSET SUBTYPE CTE BODY
      one text part (text/SUBTYPE in CHARSET, transfer encoding CTE); the
      subject in RFC 2047 words of UTF-8, or of CHARSET when it holds it
  make_mail.py rich OUT SUBJECT WORDS ATTACHMENT_BYTES
      multipart/mixed of multipart/alternative (a plain part in
      quoted-printable, a multipart/related HTML part in base64 whose picture
      is named by cid:) and two attachments: a text file beyond ASCII and a
      binary file of ATTACHMENT_BYTES reproducible bytes
  make_mail.py scripted OUT SUBJECT WORDS
      multipart/related: an HTML part in quoted-printable UTF-8 that holds
      script a sender planted (script elements, event attributes, script
      addresses, each calling "steal"), its picture named by cid:

OUT ending in .mbox gets the message as the mailbox's one message (with its
"From " line); any other OUT the message alone. Prints the MD5 of each
attachment as "attachment NAME MD5".
"""
import email.charset
import email.policy
import hashlib
import mailbox
import random
import sys
from email.header import Header
from email.message import EmailMessage
from email.mime.text import MIMEText
from email.utils import make_msgid

# A GIF of one white pixel.
GIF = bytes.fromhex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b")


def text_message(subject, charset, subtype, cte, body):
    # The older interface keeps a header's words in the set they are given in.
    cs = email.charset.Charset(charset)
    cs.header_encoding = email.charset.QP
    cs.body_encoding = {"quoted-printable": email.charset.QP, "base64": email.charset.BASE64, "8bit": None}[cte]
    msg = MIMEText(body, subtype, cs)
    msg["From"] = "Ann Example <ann@example.org>"
    msg["To"] = "reader@example.org"
    try:
        subject.encode(charset)
        msg["Subject"] = Header(subject, cs)
    except UnicodeEncodeError:
        msg["Subject"] = Header(subject, "utf-8")
    return msg, []


def rich_message(subject, words, size):
    msg = EmailMessage(policy=email.policy.SMTP)
    msg["From"] = "Ann Example <ann@example.org>"
    msg["To"] = "reader@example.org"
    msg["Subject"] = subject
    msg.set_content(words + "\n", charset="utf-8", cte="quoted-printable")
    picture = make_msgid(domain="example.org")
    html = "<html><body><p>%s</p><p><img src=\"cid:%s\" alt=\"dot\"></p></body></html>\n" % (
        words.replace("&", "&amp;").replace("<", "&lt;"), picture[1:-1])
    msg.add_alternative(html, subtype="html", charset="utf-8", cte="base64")
    msg.get_payload()[1].add_related(GIF, maintype="image", subtype="gif", cid=picture)
    notes = ("notes: " + words + "\n").encode("utf-8")
    msg.add_attachment(notes, maintype="text", subtype="plain", filename="Grüße notes.txt")
    data = random.Random(67).randbytes(size)
    msg.add_attachment(data, maintype="application", subtype="octet-stream", filename="large.bin")
    return msg, [("Grüße notes.txt", notes), ("large.bin", data)]


def scripted_message(subject, words):
    msg = EmailMessage(policy=email.policy.SMTP)
    msg["From"] = "Ann Example <ann@example.org>"
    msg["To"] = "reader@example.org"
    msg["Subject"] = subject
    picture = make_msgid(domain="example.org")
    html = ("<html><head><title>t</title><script>steal(1)</script></head>"
            "<body onload=\"steal(2)\"><p>%s</p><script type=\"text/videdascript\">steal(3)</script>"
            "<p><img src=\"cid:%s\" alt=\"dot\" onerror=\"steal(4)\"></p>"
            "<p><a href=\"javascript:steal(5)\">link %s</a> <a href=\"http://example.com/ok\" "
            "onclick='steal(6)'>ok</a></p></body></html>\n") % (words, picture[1:-1], words)
    msg.set_content(html, subtype="html", charset="utf-8", cte="quoted-printable")
    msg.add_related(GIF, maintype="image", subtype="gif", cid=picture)
    return msg, []


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "text":
        msg, files = text_message(*sys.argv[3:8])
    elif kind == "rich":
        msg, files = rich_message(sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif kind == "scripted":
        msg, files = scripted_message(sys.argv[3], sys.argv[4])
    else:
        sys.exit("make_mail.py: unknown kind %r" % kind)
    if out.endswith(".mbox"):
        box = mailbox.mbox(out, create=True)
        box.add(msg)
        box.flush()
        box.close()
    else:
        with open(out, "wb") as f:
            f.write(msg.as_bytes())
    for name, data in files:
        print("attachment %s %s" % (name, hashlib.md5(data).hexdigest()))


main()
