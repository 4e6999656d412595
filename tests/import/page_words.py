#!/usr/bin/env python3
"""Every page of installed documentation, written by other programs, imported
through the REST HTML member of a running tolvo-host and read back rendered:
the words of each page's body must all come back, none glued to the next.

    page_words.py TOLVO_HOST FILTER_LIBRARY [--shard K/N] [PAGE ...]

Without pages it reads the HTML pages of the documentation packages below
(scripts/deps.sh installs them; a missing one fails the test). Pages are taken
in a fixed order, every N-th from the K-th with --shard. Prints one line per
page that lost or glued a word and exits 1 when any did.
"""
import argparse, base64, collections, html.parser, json, os, re, shutil, socket, subprocess, sys, tempfile
import time, urllib.error, urllib.request

# The generators: Sphinx, texinfo, DocBook, man2html and hand-written pages.
PACKAGES = ["python-jinja2-doc", "m4-doc", "libpam-doc", "bash-doc", "libxslt1-dev", "zlib1g-dev"]

# What a browser shows of a page but the import leaves out on purpose, with
# why; the words inside these elements are not asked for.
LEFT_OUT = {
    "script": "scripts never run in rich text: the body walk skips them",
    "style": "a style sheet styles the text, it is none (read into the import's rules)",
    "head": "the head's text is no body text (the title goes to an item when asked)",
    "title": "as the head",
    "template": "a template is not shown by a browser either",
    "noscript": "shown only where scripts are off",
}
BLOCKS = set("address article aside blockquote body br caption center dd details dialog dir div dl dt fieldset "
             "figcaption figure footer form h1 h2 h3 h4 h5 h6 header hr html img input li main menu nav ol p pre "
             "section summary table tbody td tfoot th thead tr ul".split())
WORD = re.compile(r"\w+", re.UNICODE)
PASSWORD = "page-words-1"


class BodyText(html.parser.HTMLParser):
    """A page's text as a browser lays it out: a break at every block's edge."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out, self.hidden = [], 0

    def handle_starttag(self, tag, attrs):
        if tag in LEFT_OUT:
            self.hidden += 1
        elif tag in BLOCKS:
            self.out.append("\n")

    def handle_startendtag(self, tag, attrs):
        if tag in BLOCKS:
            self.out.append("\n")

    def handle_endtag(self, tag):
        if tag in LEFT_OUT:
            self.hidden = max(0, self.hidden - 1)
        elif tag in BLOCKS:
            self.out.append("\n")

    def handle_data(self, data):
        if not self.hidden:
            self.out.append(data)


def words(markup):
    parser = BodyText()
    parser.feed(markup)
    parser.close()
    return WORD.findall("".join(parser.out).replace("\xa0", " "))


def decode(raw):
    declared = re.search(rb'charset=["\']?([A-Za-z0-9_.:-]+)', raw[:4096], re.I)
    for charset in ([declared.group(1).decode()] if declared else []) + ["utf-8", "windows-1252"]:
        try:
            return raw.decode(charset)
        except (LookupError, UnicodeDecodeError):
            pass
    return raw.decode("latin-1")


def package_pages():
    pages = set()
    for package in PACKAGES:
        listed = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
        if listed.returncode:
            sys.exit("page_words: the package %s is not installed (run scripts/deps.sh)" % package)
        for path in listed.stdout.split("\n"):
            if re.search(r"\.html?$", path) and os.path.isfile(path):
                pages.add(os.path.realpath(path))
    return sorted(pages)


class Host:
    """tolvo-host on a new data directory, on a free port of the loopback."""

    def __init__(self, binary, library):
        self.folder = tempfile.mkdtemp(prefix="page-words.")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.log = open(os.path.join(self.folder, "host.out"), "wb")
        self.process = subprocess.Popen(
            [binary, "--data", os.path.join(self.folder, "data"), "--port", str(self.port), "--filter", library],
            env=dict(os.environ, TOLVO_ADMIN_PASSWORD=PASSWORD), stdout=self.log, stderr=subprocess.STDOUT)
        self.authorization = "Basic " + base64.b64encode(("admin:" + PASSWORD).encode()).decode()
        for _ in range(600):
            if self.process.poll() is not None:
                sys.exit("page_words: tolvo-host ended at its start")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        sys.exit("page_words: tolvo-host did not answer")

    def call(self, method, path, body=None):
        request = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.port, path), method=method,
            data=None if body is None else json.dumps(body).encode(),
            headers={"Authorization": self.authorization, "Content-Type": "application/json"})
        for _ in range(600):
            try:
                with urllib.request.urlopen(request, timeout=300) as answer:
                    return answer.status, answer.headers, answer.read()
            except urllib.error.HTTPError as refused:
                if refused.code != 503:  # busy: another request holds the server
                    return refused.code, refused.headers, refused.read()
            except urllib.error.URLError:
                pass
            time.sleep(0.2)
        return 503, {}, b""

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def glued(extra, known):
    """Words of the answer made of two words of the page without their blank."""
    found = []
    for word in extra:
        for cut in range(1, len(word)):
            if word[:cut] in known and word[cut:] in known:
                found.append('%s ("%s %s")' % (word, word[:cut], word[cut:]))
                break
    return found


def check(host, path):
    page = decode(open(path, "rb").read())
    status, headers, body = host.call("POST", "/richtext.nsf/api/tolvo/documents",
                                      {"Form": "Memo", "Subject": os.path.basename(path),
                                       "Body": {"type": "html", "content": page}})
    if status != 201:
        return "import answered %d: %s" % (status, body[:200])
    unid = (headers.get("Location") or "").rstrip("/").split("/")[-1]
    status, headers, body = host.call("GET", "/richtext.nsf/api/tolvo/documents/%s/rtitems/Body?format=html" % unid)
    if status != 200:
        return "the rendering answered %d" % status
    before, after = collections.Counter(words(page)), collections.Counter(words(decode(body)))
    lost = before - after
    glue = glued(after - before, set(before))
    if not lost and not glue:
        return None
    return "%d words, %d lost (%s), %d glued (%s)" % (
        sum(before.values()), sum(lost.values()), ", ".join("%s x%d" % kv for kv in lost.most_common(8)),
        len(glue), "; ".join(glue[:6]))


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("host")
    arguments.add_argument("library")
    arguments.add_argument("--shard", default="0/1")
    arguments.add_argument("pages", nargs="*")
    given = arguments.parse_args()
    shard, shards = (int(n) for n in given.shard.split("/"))
    pages = given.pages or package_pages()
    if not given.pages and len(pages) < 40:
        sys.exit("page_words: only %d pages in the documentation packages" % len(pages))
    pages = pages[shard::shards]
    host = Host(given.host, given.library)
    faults = 0
    try:
        for path in pages:
            fault = check(host, path)
            if fault:
                faults += 1
                print("%s: %s" % (path, fault), flush=True)
    finally:
        host.close()
    print("%d pages, %d of them lost or glued words" % (len(pages), faults))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
