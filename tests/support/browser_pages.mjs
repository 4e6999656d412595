// Opens pages in headless Chromium, one after the other in one tab, as a user's browser does and reports what it shows:
// the laid-out text (and the values in its input boxes), pictures that did not load, links and in-page anchors that lead
// nowhere, ids used twice, and on request the computed style of every element.
//
//   node browser_pages.mjs < request.json > report.json
//
// request: {"pages": [URL, ...], "authorization": "Basic ...", "styles": ["color", ...],
//           "followLinks": true, "follow": "regular expression"}
// URLs are http(s) or file. With followLinks, every link of a page that stays on its
// origin (or, for a file page, names a file) is fetched or looked up once; with follow,
// only those whose href as written matches it (the others are "not followed"). A page or
// link answered 503 (the server busy) is asked again after a pause, up to a minute.
// Each styles entry: tag, path, the element's own text (its text nodes, a blank
// between them), the styles asked for, and for a form control its type and value.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const home = process.env.PLAYWRIGHT_HOME ||
    path.join(process.env.TOLVO_CACHE || path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'korbane-tolvo'),
              'playwright-' + (process.env.PLAYWRIGHT_VERSION || '1.66.0'));
const driver = await import(path.join(home, 'node_modules/playwright-core/index.js'));
const chromium = driver.chromium || driver.default.chromium;

const request = JSON.parse(fs.readFileSync(0, 'utf8'));
const executable = process.env.TOLVO_CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
const browser = await chromium.launch({
    executablePath: executable,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
});
const headers = request.authorization ? { Authorization: request.authorization } : {};
const context = await browser.newContext({ extraHTTPHeaders: headers });
const checked = new Map();  // link target -> status, so a link shared by pages is asked once

// A file link answers 200 when the file is there (its fragment and query aside), else 404.
async function linkStatus(href) {
    if (checked.has(href)) return checked.get(href);
    let status;
    try {
        const url = new URL(href);
        if (url.protocol === 'file:') {
            status = fs.existsSync(decodeURIComponent(url.pathname)) ? 200 : 404;
        } else {
            // 503 is the server busy: asked again after a pause, for up to a minute.
            for (let attempt = 0; attempt < 60; attempt++) {
                const r = await context.request.get(href, { maxRedirects: 0, failOnStatusCode: false, timeout: 60000 });
                status = r.status();
                if (status !== 503) break;
                await new Promise((done) => setTimeout(done, 1000));
            }
        }
    } catch (e) {
        status = 'error: ' + e.message;
    }
    checked.set(href, status);
    return status;
}

// One tab opens every page in turn: a new tab costs Chromium about a second,
// more than most pages take to load and read.
const page = await context.newPage();
let consoleErrors = [];
page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
page.on('pageerror', (e) => consoleErrors.push(String(e)));

const reports = [];
for (const url of request.pages) {
    consoleErrors = [];
    const report = { url };
    try {
        // A page answered 503 (the server busy) is no page: loaded again after a
        // pause, for up to a minute, as a user reloads it.
        let response = await page.goto(url, { waitUntil: 'load', timeout: 120000 });
        for (let attempt = 0; response && response.status() === 503 && attempt < 60; attempt++) {
            await new Promise((done) => setTimeout(done, 1000));
            response = await page.goto(url, { waitUntil: 'load', timeout: 120000 });
        }
        if (response) {
            report.status = response.status();
            report.contentType = response.headers()['content-type'] || '';
        }
        Object.assign(report, await page.evaluate((styleNames) => {
            const out = { title: document.title, text: document.body ? document.body.innerText : '' };
            out.values = [...document.querySelectorAll('input')].map((i) => i.value);
            out.brokenImages = [...document.images].filter((i) => !i.complete || i.naturalWidth === 0).map((i) => i.getAttribute('src'));
            out.images = [...document.images].map((i) => ({ src: i.getAttribute('src'), width: i.naturalWidth, height: i.naturalHeight }));
            const seen = new Map();
            for (const e of document.querySelectorAll('[id]')) seen.set(e.id, (seen.get(e.id) || 0) + 1);
            out.duplicateIds = [...seen].filter(([, n]) => n > 1).map(([id]) => id);
            out.links = [];
            out.deadAnchors = [];
            for (const a of document.querySelectorAll('a[href], area[href]')) {
                const raw = a.getAttribute('href');
                const target = new URL(raw, document.baseURI);
                const samePage = target.href.split('#')[0] === document.URL.split('#')[0];
                if (samePage && target.hash) {
                    const name = decodeURIComponent(target.hash.slice(1));
                    if (!document.getElementById(name) && !document.getElementsByName(name).length) out.deadAnchors.push(raw);
                } else {
                    out.links.push({ raw, href: target.href, protocol: target.protocol });
                }
            }
            if (styleNames && styleNames.length) {
                out.styles = [];
                const walk = (el, where) => {
                    const cs = getComputedStyle(el);
                    const style = {};
                    for (const n of styleNames) style[n] = cs.getPropertyValue(n);
                    // the element's own text nodes, one blank between them (a line break may stand there)
                    const own = [...el.childNodes].filter((c) => c.nodeType === 3).map((c) => c.data).join(' ').trim();
                    const entry = { tag: el.tagName.toLowerCase(), path: where, text: own.slice(0, 80), style };
                    // a form control's kind and the value it shows
                    if (['input', 'textarea', 'select'].includes(entry.tag)) Object.assign(entry, { type: el.type, value: el.value });
                    out.styles.push(entry);
                    [...el.children].forEach((c, i) => walk(c, where + '/' + c.tagName.toLowerCase() + '[' + i + ']'));
                };
                if (document.body) walk(document.body, 'body');
            }
            return out;
        }, request.styles || []));
        if (request.followLinks) {
            const origin = new URL(url).origin;
            const follow = request.follow ? new RegExp(request.follow) : null;
            for (const link of report.links) {
                const local = (link.protocol === 'file:' ? url.startsWith('file:') : new URL(link.href).origin === origin) &&
                    (!follow || follow.test(link.raw));
                link.status = local ? await linkStatus(link.href.split('#')[0]) : 'not followed';
            }
        }
    } catch (e) {
        report.error = String(e);
    }
    report.consoleErrors = consoleErrors;
    reports.push(report);
}
await page.close();
await browser.close();
process.stdout.write(JSON.stringify(reports, null, 1) + '\n');
