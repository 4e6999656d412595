"""Reads message files with Python's email package under two policies,
default and compat32, and prints per policy one line per leaf part:
"<policy> <type> <content-id> <text>" (text parts decoded strictly by the
character set they declare, other parts as their MD5), one line
"<policy> <type>" per multipart, and
"<policy> stray <type>" for a multipart whose epilogue closes a level the
message never opened.
Usage: python3 mail_policies.py FILE..."""
import email
import email.policy
import hashlib
import json
import sys


def main():
    for path in sys.argv[1:]:
        raw = open(path, 'rb').read()
        for name, policy in (('default', email.policy.default), ('compat32', email.policy.compat32)):
            msg = email.message_from_bytes(raw, policy=policy)
            for part in msg.walk():
                kind = part.get_content_type()
                if part.is_multipart():
                    print(f'{name} {kind}')
                    if any(line.startswith('--') for line in (part.epilogue or '').splitlines()):
                        print(f'{name} stray {kind}')
                    continue
                data = part.get_payload(decode=True) or b''
                if kind.startswith('text/'):
                    shown = json.dumps(data.decode(part.get_content_charset() or 'us-ascii'), ensure_ascii=False)
                else:
                    shown = hashlib.md5(data).hexdigest()
                cid = part.get('content-id')
                print(f'{name} {kind} {str(cid).strip("<>") if cid else "-"} {shown}')


if __name__ == '__main__':
    main()
