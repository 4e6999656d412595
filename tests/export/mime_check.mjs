// Reads MIME messages (.eml, .mht, or every message of an .mbox, split at its
// "From " lines; quoted lines are left as the standard library's reader
// leaves them) with postal-mime and
// prints what it read in the lines of mime_check.py that this parser can
// tell: "message N", "subject ...", "attachment ...", "inline ...", "html ...".
// Usage: node mime_check.mjs POSTAL_MIME_MODULE FILE...
import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { pathToFileURL } from 'node:url';

const PostalMime = (await import(pathToFileURL(process.argv[2]).href)).default;
const md5 = (data) => createHash('md5').update(Buffer.from(data)).digest('hex');
// Inline text parts are compared without their line ends before the delimiter, where the parsers differ;
// calendars and attached messages wherever they are (their lines end as their writer chose).
const lines = (a) =>
  (a.mimeType.startsWith('text/') && (a.disposition !== 'attachment' || a.mimeType === 'text/calendar')) ||
  a.mimeType === 'message/rfc822';
const content = (a) =>
  lines(a)
    ? Buffer.from(Buffer.from(a.content).toString('latin1').replace(/\r\n/g, '\n').replace(/\n+$/, ''), 'latin1')
    : a.content;

function messagesOf(path) {
  const bytes = readFileSync(path);
  if (!path.endsWith('.mbox')) return [bytes];
  const lines = bytes.toString('latin1').split('\n');
  const out = [];
  let current = null;
  for (const line of lines) {
    if (line.startsWith('From ')) {
      if (current) out.push(current);
      current = [];
      continue;
    }
    if (!current) throw new Error('an mbox that does not begin with a "From " line');
    current.push(line);
  }
  if (current) out.push(current);
  console.log(`mbox ${out.length}`);
  return out.map((m) => Buffer.from(m.join('\n').replace(/\n$/, ''), 'latin1'));
}

for (const path of process.argv.slice(3)) {
  let number = 0;
  for (const raw of messagesOf(path)) {
    const email = await PostalMime.parse(raw);
    console.log(`message ${++number}`);
    console.log(`subject ${email.subject ?? 'None'}`);
    for (const a of email.attachments) {
      if (a.disposition === 'attachment') console.log(`attachment ${a.filename} ${a.mimeType} ${md5(content(a))}`);
      else console.log(`inline ${String(a.contentId ?? '').replace(/^<|>$/g, '')} ${a.mimeType} ${md5(content(a))}`);
    }
    if (email.html !== undefined) {
      const text = email.html.replace(/\r\n/g, '\n').trimEnd();
      // the length in characters, as the other parser counts them (not UTF-16 units)
      console.log(`html ${createHash('md5').update(text).digest('hex')} ${Array.from(text).length}`);
    }
  }
}
