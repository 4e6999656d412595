"""Reads an EPUB book with Python's own zip and XML readers and fails when
the book is not well formed: "mimetype" first, stored, 20 bytes; the
container names the package; the package, NCX and every page parse as XML;
the manifest lists every entry but the two fixed ones, and every manifest
and spine reference exists. Prints what the tests compare: one line per
entry, the package metadata and the NCX labels."""
import posixpath
import urllib.parse
import sys
import xml.etree.ElementTree as ET
import zipfile

OPF = "{http://www.idpf.org/2007/opf}"
DC = "{http://purl.org/dc/elements/1.1/}"
NCX = "{http://www.daisy.org/z3986/2005/ncx/}"
CONTAINER = "{urn:oasis:names:tc:opendocument:xmlns:container}"


def fail(text):
    print("refused: " + text)
    sys.exit(1)


def main(path):
    book = zipfile.ZipFile(path)
    infos = book.infolist()
    if not infos or infos[0].filename != "mimetype":
        fail("mimetype is not the first entry")
    first = infos[0]
    if first.compress_type != zipfile.ZIP_STORED or first.extra:
        fail("mimetype is compressed or has an extra field")
    if book.read("mimetype") != b"application/epub+zip":
        fail("mimetype text")
    if book.testzip() is not None:
        fail("bad entry " + book.testzip())
    names = [i.filename for i in infos]
    if len(set(names)) != len(names):
        fail("duplicate entry")
    for info in infos:
        print("entry %s %s %d" % (info.filename, "stored" if info.compress_type == 0 else "deflated", info.file_size))
    container = ET.fromstring(book.read("META-INF/container.xml"))
    rootfile = container.find(CONTAINER + "rootfiles/" + CONTAINER + "rootfile")
    if rootfile is None:
        fail("no rootfile")
    opf_path = rootfile.get("full-path")
    base = posixpath.dirname(opf_path)
    package = ET.fromstring(book.read(opf_path))
    metadata = package.find(OPF + "metadata")
    for element in metadata:
        tag = element.tag.replace(DC, "dc:").replace(OPF, "")
        print("meta %s %s" % (tag, element.text or element.get("content") or ""))
    unique = package.get("unique-identifier")
    identifier = [e for e in metadata.findall(DC + "identifier") if e.get("id") == unique]
    if len(identifier) != 1:
        fail("unique identifier")
    manifest = {}
    for item in package.find(OPF + "manifest"):
        href = posixpath.normpath(posixpath.join(base, urllib.parse.unquote(item.get("href"))))
        if href not in names:
            fail("manifest item missing from the archive: " + href)
        manifest[item.get("id")] = (href, item.get("media-type"))
    listed = set(h for h, _ in manifest.values())
    for name in names:
        if name in ("mimetype", "META-INF/container.xml", opf_path) or name.endswith("/"):
            continue
        if name not in listed:
            fail("entry not in the manifest: " + name)
    for ref in package.find(OPF + "spine"):
        if ref.get("idref") not in manifest:
            fail("spine idref " + ref.get("idref"))
    for href, media in manifest.values():
        data = book.read(href)
        if media in ("application/xhtml+xml", "application/x-dtbncx+xml"):
            try:
                root = ET.fromstring(data)
            except ET.ParseError as e:
                fail("%s: %s" % (href, e))
            if media == "application/x-dtbncx+xml":
                uid = [m.get("content") for m in root.iter(NCX + "meta") if m.get("name") == "dtb:uid"]
                if uid != [identifier[0].text]:
                    fail("dtb:uid is not the package identifier")
                for label in root.iter(NCX + "navLabel"):
                    print("ncx " + "".join(label.itertext()).strip())
            data.decode("utf-8")
        elif media == "image/gif" and not data.startswith(b"GIF8"):
            fail(href + " is no GIF")
    print("ok")


main(sys.argv[1])
