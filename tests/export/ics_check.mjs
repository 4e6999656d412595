// Reads calendars with ical.js (RFC 5545) and prints what it read, one line
// per property: "COMPONENT/PATH NAME;param=value... = JSON value". A time
// in a zone also gets its UTC form ("utc ..."), an ATTACH value its decoded
// length ("bytes N"). Fails (exit 1) on a file that does not parse, that
// holds a line ending other than CR LF, that is not UTF-8 or whose BEGIN
// and END lines do not pair.
// Usage: node ics_check.mjs ICAL_MODULE FILE...
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const ICAL = (await import(pathToFileURL(process.argv[2]).href)).default;

function check(bytes) {
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '\n' && (i === 0 || text[i - 1] !== '\r')) throw new Error(`bare LF at ${i}`);
    if (text[i] === '\r' && text[i + 1] !== '\n') throw new Error(`bare CR at ${i}`);
  }
  if (!text.endsWith('\r\n')) throw new Error('the last line has no CR LF');
  const open = [];
  for (const line of text.replace(/\r\n[ \t]/g, '').split('\r\n')) {
    const m = /^(BEGIN|END):(.*)$/.exec(line);
    if (!m) continue;
    if (m[1] === 'BEGIN') open.push(m[2]);
    else if (open.pop() !== m[2]) throw new Error(`END:${m[2]} does not close its BEGIN`);
  }
  if (open.length) throw new Error(`BEGIN:${open.pop()} has no END`);
  return text;
}

function valueText(prop, value) {
  if (prop.name === 'attach' && prop.type === 'binary')
    return `bytes ${Buffer.from(value.value ?? String(value), 'base64').length}`;
  if (value && typeof value.toICALString === 'function' && prop.type === 'utc-offset') return value.toICALString();
  if (value && value.icaltype === 'date-time' || value && value.icaltype === 'date') {
    let out = JSON.stringify(value.toString());
    if (value.zone && value.zone.tzid && value.zone.tzid !== 'floating') {
      out += ` tz=${value.zone.tzid}`;
      if (value.zone.tzid !== 'UTC') out += ` utc ${value.convertToZone(ICAL.Timezone.utcTimezone).toString()}`;
    }
    return out;
  }
  return JSON.stringify(value && typeof value === 'object' ? value.toString() : value);
}

function print(component, path) {
  const here = path ? `${path}/${component.name.toUpperCase()}` : component.name.toUpperCase();
  for (const prop of component.getAllProperties()) {
    const params = Object.entries(prop.jCal[1])
      .map(([k, v]) => `;${k}=${v}`)
      .join('');
    for (const value of prop.getValues()) console.log(`${here} ${prop.name.toUpperCase()}${params} = ${valueText(prop, value)}`);
  }
  for (const sub of component.getAllSubcomponents()) print(sub, here);
}

let failed = false;
for (const file of process.argv.slice(3)) {
  try {
    const text = check(readFileSync(file));
    const root = new ICAL.Component(ICAL.parse(text));
    const calendars = root.name === 'vcalendar' ? [root] : root.getAllSubcomponents('vcalendar');
    for (const calendar of calendars)
      for (const zone of calendar.getAllSubcomponents('vtimezone')) ICAL.TimezoneService.register(zone);
    print(root, '');
  } catch (e) {
    console.log(`${file}: ${e.message}`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
