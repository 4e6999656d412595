// The stock client part of exchanges.sh: node exchanges.cjs JAYSON_MODULE PORT UNID
// A Reader's batch of writes at a memo's item route is refused: jayson takes
// the 500 as a failed call and hands over its body, which holds one error
// object per request. An Editor's ids come back as sent.
'use strict';
const [modulePath, port, unid] = process.argv.slice(2);
const jayson = require(modulePath);

function client(user, password, path) {
  return jayson.client.http({
    hostname: '127.0.0.1',
    port: Number(port),
    path,
    headers: { Authorization: 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64') },
  });
}

function call(c, request) {
  return new Promise((resolve) => {
    c.request(...request, (error, response) => resolve({ error, response }));
  });
}

function fail(text) {
  console.error('exchanges (jayson): ' + text);
  process.exit(1);
}

// JSON.parse with duplicate keys refused: the keys of each object are read
// from the text itself (JSON.parse keeps the last of a duplicate silently).
function strict(text) {
  let at = 0;
  const space = () => { while (/\s/.test(text[at] || '')) ++at; };
  const string = () => {
    const start = at++;
    while (text[at] !== '"') at += text[at] === '\\' ? 2 : 1;
    ++at;
    return JSON.parse(text.slice(start, at));
  };
  const value = () => {
    space();
    if (text[at] === '{') {
      ++at;
      const keys = new Set();
      for (space(); text[at] !== '}'; space()) {
        const key = string();
        if (keys.has(key)) throw new Error('duplicate key ' + key);
        keys.add(key);
        space();
        ++at; // ':'
        value();
        space();
        if (text[at] === ',') ++at;
      }
      ++at;
    } else if (text[at] === '[') {
      for (++at, space(); text[at] !== ']'; space()) {
        value();
        space();
        if (text[at] === ',') ++at;
      }
      ++at;
    } else if (text[at] === '"') {
      string();
    } else {
      while (at < text.length && !/[,\]}\s]/.test(text[at])) ++at;
    }
  };
  value();
  return JSON.parse(text);
}

(async () => {
  const reader = client('rita', 'Leserin pw', `/richtext.nsf/api/tolvo/documents/${unid}/rtitems/Body/rpc`);
  const batch = await call(reader, [[
    reader.request('rtc.appendText', { text: 'Grüße € 東京 😀' }, undefined, false),
    reader.request('rtc.appendTable', { rowCount: 2, columnCount: 2, col1: 'Zoë' }, undefined, false),
    reader.request('rti.save', {}, undefined, false),
  ]]);
  if (!batch.error || batch.error.code !== 500) fail('a Reader\'s batch: ' + JSON.stringify(batch));
  const answers = strict(batch.error.message);
  if (!Array.isArray(answers) || answers.length !== 3) fail('a Reader\'s batch answered ' + batch.error.message);
  for (const a of answers) {
    if (!a.error || a.error.code !== -32603 || a.result !== undefined)
      fail('a Reader\'s write answered ' + JSON.stringify(a));
  }

  const editor = client('admin', 'exchanges pw', '/richtext.nsf/api/tolvo/rpc');
  for (const id of [3000000000, 1.5, 'a"b \\ Grüße']) {
    const one = await call(editor, ['db.getTitle', {}, id]);
    if (one.error || !one.response || one.response.id !== id || one.response.result !== 'Korbane Tolvo Rich Text')
      fail('id ' + JSON.stringify(id) + ': ' + JSON.stringify(one));
  }
  // A text holding a NUL: well-formed JSON, so no parse error, but nothing of
  // it is taken (the memo stays as it was), and the answer says why, with
  // the request's id; in a batch the other requests are answered as ever.
  const writer = client('admin', 'exchanges pw', `/richtext.nsf/api/tolvo/documents/${unid}/rtitems/Body/rpc`);
  const nul = await call(writer, ['rtc.appendText', { text: 'Grüße\u0000€ 東京 😀' }, 7]);
  if (!nul.error || nul.error.code !== 400) fail('a text holding a NUL: ' + JSON.stringify(nul));
  const refused = strict(nul.error.message);
  if (!refused.error || refused.error.code !== -32600 || refused.id !== 7 ||
      !refused.error.message.includes('holds the NUL character (\\u0000)'))
    fail('a text holding a NUL answered ' + nul.error.message);
  const mixed = await call(writer, [[
    writer.request('rtc.getCount', { targetType: 'Paragraph' }, 'eins', false),
    writer.request('rtc.appendText', { text: 'Grüße\u0000€ 東京 😀' }, 8, false),
  ]]);
  if (!mixed.error || mixed.error.code !== 400) fail('a batch with a NUL: ' + JSON.stringify(mixed));
  const each = strict(mixed.error.message);
  if (!Array.isArray(each) || each.length !== 2 || each[0].id !== 'eins' || typeof each[0].result !== 'number' ||
      each[1].id !== 8 || !each[1].error || each[1].error.code !== -32600)
    fail('a batch with a NUL answered ' + mixed.error.message);
  console.log('exchanges (jayson): a Reader\'s batch refused with error objects, ids echoed as sent, a NUL refused');
})().catch((error) => fail(String(error && error.stack ? error.stack : error)));
