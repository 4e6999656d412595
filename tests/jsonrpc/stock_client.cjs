// The calls of stock_client.sh: node stock_client.cjs JAYSON_MODULE PORT USER PASSWORD
'use strict';
const [modulePath, port, user, password] = process.argv.slice(2);
const jayson = require(modulePath);
const client = jayson.client.http({
  hostname: '127.0.0.1',
  port: Number(port),
  path: '/demo.nsf/api/tolvo/rpc',
  headers: { Authorization: 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64') },
});

function call(request) {
  return new Promise((resolve, reject) => {
    client.request(...request, (error, response) => (error ? reject(error) : resolve(response)));
  });
}

function fail(text) {
  console.error('stock client: ' + text);
  process.exit(1);
}

(async () => {
  const one = await call(['db.getFilePath', {}]);
  if (!one || one.error || one.result !== 'demo.nsf') fail('one call: ' + JSON.stringify(one));

  const batch = await call([[
    client.request('db.getFilePath', {}, undefined, false),
    client.request('db.getServer', {}, undefined, false),
    client.request('db.calculateFromJSON', { sourceType: 'INLINE', source: '[{"n":1},{"n":2}]', item: 'n' },
                   undefined, false),
  ]]);
  const results = Array.isArray(batch) ? batch.map((r) => (r.error ? 'error ' + r.error.code : r.result)) : [];
  if (JSON.stringify(results) !== JSON.stringify(['demo.nsf', '', 2])) fail('batch: ' + JSON.stringify(batch));

  const notification = await call(['db.getTitle', {}, null]);
  if (notification !== undefined && notification !== null && notification !== '')
    fail('notification: ' + JSON.stringify(notification));
  console.log('stock client: one call, a batch of three and a notification answered');
})().catch((error) => fail(String(error && error.stack ? error.stack : error)));
