"""Reads MIME messages (.eml, .mht, or every message of an .mbox) with the
standard library's parser in strict mode and prints what it read, one line
per fact: "message N", "subject ...", "date ...", "tree <depth> <type>",
"attachment <name> <type> <md5>", "inline <content-id> <type> <md5>",
"html <md5> <length>" (every inline HTML part, joined) (and with MIME_CHECK_HTML set "htmltext <text>"). Fails (exit 1) on any defect the parser finds but the
forms of KEPT.
Usage: python3 mime_check.py FILE..."""
import email
import email.policy
import hashlib
import json
import mailbox
import os
import sys


# Forms the writer keeps on purpose, which this parser reads but notes: the
# default From line is a display name without an address, and a file name
# beyond ASCII is an encoded word inside its quoted parameter.
KEPT = {
    'from': ('local part with no domain',),
    'content-type': ('encoded word inside quoted string', 'missing trailing whitespace after encoded-word'),
    'content-disposition': ('encoded word inside quoted string', 'missing trailing whitespace after encoded-word'),
}


def defects(part, where):
    found = list(part.defects)
    for name, value in part.items():
        kept = KEPT.get(name.lower(), ())
        found += [f'{name}: {d}' for d in getattr(value, 'defects', []) if not any(str(d).endswith(k) for k in kept)]
    if found:
        raise SystemExit(f'{where}: defects {found}')


def show(msg, number):
    print(f'message {number}')
    print(f'subject {msg["subject"]}')
    if msg['date'] is not None:
        print(f'date {msg["date"].datetime.isoformat()}')
    htmls = []

    def walk(part, depth):
        defects(part, f'message {number}')
        kind = part.get_content_type()
        print(f'tree {depth} {kind}')
        if kind == 'message/rfc822' and part.get_content_disposition() == 'attachment':
            # an attached message: its own defects, and its text as this parser writes it again
            # (line ends and the end of the text compared as for calendars)
            inner = part.get_payload(0)
            for one in inner.walk():
                defects(one, f'message {number}, attached message')
            data = inner.as_bytes().replace(b'\r\n', b'\n').rstrip(b'\n')
            print(f'attachment {part.get_filename()} {kind} {hashlib.md5(data).hexdigest()}')
            return
        if part.is_multipart():
            for child in part.iter_parts():
                walk(child, depth + 1)
            return
        data = part.get_payload(decode=True) or b''
        # every inline HTML part is body text, joined as postal-mime joins them
        if kind == 'text/html' and part.get_content_disposition() != 'attachment':
            htmls.append(part.get_content().replace('\r\n', '\n'))
            return
        if kind == 'text/plain' and part.get_content_disposition() != 'attachment':
            return
        if kind.startswith('text/') and (part.get_content_disposition() != 'attachment' or kind == 'text/calendar'):
            # the parsers differ on the line ends before a delimiter: inline text compared without them,
            # and calendars wherever they are (their lines end as their writer chose)
            data = data.replace(b'\r\n', b'\n').rstrip(b'\n')
        digest = hashlib.md5(data).hexdigest()
        if part.get_content_disposition() == 'attachment':
            print(f'attachment {part.get_filename()} {kind} {digest}')
        else:
            cid = part['content-id']
            print(f'inline {str(cid).strip("<>") if cid is not None else ""} {kind} {digest}')

    walk(msg, 0)
    html = '\n'.join(htmls) if htmls else None
    if html is not None:
        text = html.replace('\r\n', '\n').rstrip()
        print(f'html {hashlib.md5(text.encode()).hexdigest()} {len(text)}')
        if os.environ.get('MIME_CHECK_HTML'):
            print(f'htmltext {json.dumps(text)}')


def main():
    policy = email.policy.strict
    for path in sys.argv[1:]:
        if path.endswith('.mbox'):
            box = mailbox.mbox(path, factory=lambda f: email.message_from_binary_file(f, policy=policy),
                               create=False)
            messages = list(box)
            print(f'mbox {len(messages)}')
        else:
            with open(path, 'rb') as f:
                messages = [email.message_from_binary_file(f, policy=policy)]
        for number, msg in enumerate(messages, 1):
            show(msg, number)


main()
