/* The EPUB 2 book of one rich-text item: a title page and one body page that
 * holds the whole item as XHTML, with the package document, container, style
 * sheet, NCX, the link icons the page refers to, and the item's graphics and
 * image resources where the page points ("images/", "imageres/"). The
 * archive is built in memory and attached to the item's note as
 * "Vornquill.epub". Every value from stored data or options is XML-escaped
 * where it enters the book, and the manifest lists every entry but
 * "mimetype" and the container. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/names.h>
#include <vadav/note.h>
#include <vadav/paths.h>

#include "attach/zip.h"
#include "base/handles.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "export/epub_internal.h"
#include "export/export_internal.h"
#include "item/rtitem.h"
#include "records/copies.h"
#include "records/records.h"
#include "render/images.h"
#include "render/link_icons.h"
#include "session/outbuf.h"
#include "session/props.h"
#include "session/session.h"
#include "session/zipstore.h"

namespace {

constexpr const char* kAttachmentName = "Vornquill.epub";
constexpr WORD kTitleBytes = 60;

const char kOpfNs[] = "http://www.idpf.org/2007/opf";
const char kDcNs[] = "http://purl.org/dc/elements/1.1/";
const char kDcTermsNs[] = "http://purl.org/dc/terms/";
const char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kNcxNs[] = "http://www.daisy.org/z3986/2005/ncx/";
const char kContainerNs[] = "urn:oasis:names:tc:opendocument:xmlns:container";


/* One option; empty counts as absent. */
bool Option(const std::string& props, const char* key, std::string* value) {
    // The value is written only on true, so a caller's default survives an absent option. The
    // buffer has one byte beyond the size passed on and starts zeroed.
    std::vector<char> text(PROPERTY_MAX_VALUE + 1, '\0');
    if (!ExtractProperty_s(props.c_str(), key, text.data(), PROPERTY_MAX_VALUE) || !text[0]) return false;
    value->assign(text.data());
    return true;
}

std::string Escaped(const std::string& text) {
    std::string out;
    AppendXMLEscaped(out, text);
    return out;
}

/* A text item of the note as UTF-8 (at most kTitleBytes stored bytes). */
std::string NoteText(LSXLsiSession* session, NOTEHANDLE note, const char* item) {
    char text[kTitleBytes + 1] = "";
    const WORD n = NSFItemGetText(note, item, text, sizeof text);
    return n ? ExportUtf8(session, text, n) : std::string();
}

std::string NoteTitle(LSXLsiSession* session, NOTEHANDLE note) {
    // The result is never empty: the "Title", then the "Subject", then "Document 1", since the
    // package's title and the NCX label both need text.
    std::string title = NoteText(session, note, "Title");
    if (title.empty()) title = NoteText(session, note, "Subject");
    return title.empty() ? std::string("Document 1") : title;
}

int Add(zipstorage* zip, const char* name, const std::string& text, bool stored = false) {
    return OrvekAddToZipFile(zip, name, text.data(), DWORD(text.size()), TRUE, TRUE, stored ? TRUE : FALSE);
}

/* The entry of an image resource beside the page, by the one name the
 * page names it by. */
std::string ResourceEntry(const std::string& name) { return "imageres/" + BookImageName(name); }

/* A scratch store, closed and freed whatever happens. */
struct scratch_zip {
    explicit scratch_zip(LSXLsiSession* session) : store(session) {}
    // Lets the functions below return early without closing anything themselves. A zip_handle
    // still set means the archive was started, so it is stopped before the unzip side is closed.
    ~scratch_zip() {
        if (store.zip_handle) OrvekStopZip(&store);
        OrvekStopUnzip(&store);
    }
    zipstorage store;
};

/* The picture of the stored name added to the archive under its entry: the
 * image resource of the item's database, else the note's own file of it (a
 * picture a mail sent for a cell's background). False when neither is found. */
bool AddResource(LSXLsiSession* session, zipstorage* zip, NOTEHANDLE note, bool located, const char* server,
                 const char* file, const std::string& name) {
    // Used twice with the same arguments, first as a probe and later for the book itself, so both
    // calls look in the same places in the same order. Without located, server and file hold no
    // usable path and only the note's own file is tried.
    const std::string entry = ResourceEntry(name);
    if (located && OrvekAddImageResourceToZipFile(session, zip, entry.c_str(), server, file, name.c_str()) == 0)
        return true;
    return ExtractFileToZip(note, name.c_str(), entry.c_str(), zip, FALSE) == kOK;
}

/* The page without its references to a picture the book does not hold: a
 * cell's background declaration naming it goes, and so does an img element. */
void DropPicture(std::string* page, const std::string& href) {
    // The search is literal, so it depends on the renderer's exact spelling: for "imageres/a.gif"
    // it looks for "background-image: url(imageres/a.gif);" and for the src attribute in double
    // quotes after one space.
    const std::string declaration = "background-image: url(" + href + ");";
    for (size_t at; (at = page->find(declaration)) != std::string::npos;) page->erase(at, declaration.size());
    const std::string source = " src=\"" + href + "\"";
    for (size_t at; (at = page->find(source)) != std::string::npos;) {
        // The element to erase runs from the nearest "<img" before the src attribute to the next
        // '>' after it. Without both ends the loop stops, as the same match would otherwise be
        // found again for ever.
        const size_t open = page->rfind("<img", at);
        const size_t close = page->find('>', at);
        if (open == std::string::npos || close == std::string::npos) break;
        page->erase(open, close + 1 - open);
    }
}

/* The body page rendered into a scratch archive and read back: the book
 * needs its references before the manifest is written. *twisties: the
 * section icons the page names beside itself (section_icon_bits). */
bool RenderPage(OrvekRTItem* item, const std::string& page, const std::string& props,
                ChunkQueryLinkDataCallback queryLinkData, std::string* out, int* twisties) {
    // writer is declared before reader, so it is destroyed after it and the buffer handed to the
    // reader is not freed too early.
    scratch_zip writer(item->session);
    if (OrvekStartZip(&writer.store, 0, nullptr) != 0) return false;
    int flags[4] = {0, 0, 0, 0};
    *twisties = 0;
    item->default_chunk->GenerateHTMLToEPub(&writer.store, page.c_str(), props.c_str(), WORD(props.size()),
                                            nullptr, nullptr, nullptr, queryLinkData, flags, twisties, nullptr,
                                            nullptr, 0);
    if (OrvekStopZip(&writer.store) != 0 || !writer.store.buffer || !writer.store.data_length) return false;
    scratch_zip reader(item->session);
    if (ReadZipFileFromBuffer(&reader.store, writer.store.buffer, writer.store.data_length) != kOK ||
        OrvekStartUnzip(&reader.store) != 0)
        return false;
    reader.store.items = OrvekCreateZipItemStorage(&reader.store, 0);
    std::string name = page;
    zip_item_storage* entry = OrvekFindMatchingZipItem(&reader.store, name.data(), 1);
    if (!entry || OrvekUnzipFile(&reader.store, entry, 1, 1) != 0) return false;
    const char* data = zip_item_storage::GetData(entry);
    // size1 gives the length, so the page need not end in a NUL. Missing data leaves out empty,
    // which counts as failure.
    out->assign(data ? data : "", data ? entry->size1 : 0);
    return !out->empty();
}

/* The item's records loaded and its "Everything" chunk defined. */
bool LoadEverything(OrvekRTItem* item) {
    // A second call changes nothing: loaded records are kept, and a chunk already defined as
    // "Everything" is left alone. A chunk with another definition is redefined, because the page
    // must hold the whole item.
    if (!item->internal->loaded_body)
        item->internal->loaded_body =
            StoreItemsAndRecords(item, 0, item->internal->client_preference, nullptr, 0, 0, NULLHANDLE, nullptr);
    if (!item->internal->loaded_body) return false;
    if (!item->default_chunk)
        item->default_chunk = item->DefineChunk("Everything");
    else if (!item->default_chunk->definition || strcasecmp(item->default_chunk->definition, "Everything") != 0)
        item->default_chunk->DefineChunk(item, "Everything");
    return item->default_chunk != nullptr;
}

// One SIG_CD_BITMAPHEADER record is enough; a null body holds none.
bool HoldsBitmap(const body_context* body) {
    for (const record_storage* r = body ? body->first_node : nullptr; r; r = r->next)
        if (r->record_type == SIG_CD_BITMAPHEADER) return true;
    return false;
}

}  // namespace

std::string EPubUnidText(const ORIGINATORID& oid) {
    // Four values of eight digits and the terminator make 33. Zero padding keeps the text at 32
    // characters, which EPubIdentifier counts on. Innards[1] is printed before Innards[0]: File
    // values of 1 in [0] and 2 in [1] print as "0000000200000001".
    char text[33];
    snprintf(text, sizeof text, "%08X%08X%08X%08X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
             (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    return text;
}

std::string EPubUserName() {
    // The current user's name is made canonical and then abbreviated: "CN=Some User/O=Org" becomes
    // "Some User/Org". Any failing step gives an empty string, and BuildItemEPub then leaves the
    // creator out unless an option names one.
    char user[MAXUSERNAME + 1] = "", canonical[MAXUSERNAME + 1] = "", abbreviated[MAXUSERNAME + 1] = "";
    WORD n = 0;
    if (SECKFMGetUserName(user) != NOERROR || !user[0]) return std::string();
    if (DNCanonicalize(0, nullptr, user, canonical, sizeof canonical, &n) != NOERROR) return std::string();
    if (DNAbbreviate(0, nullptr, canonical, abbreviated, sizeof abbreviated, &n) != NOERROR) return std::string();
    return abbreviated;
}

std::string EPubIdentifier(const std::string& unid) {
    std::string out;
    for (size_t i = 0; i < unid.size(); i++) {
        // Hyphens go in before characters 8, 12, 16 and 20, the 8-4-4-4-12 layout of a UUID:
        // "0123456789ABCDEF0123456789ABCDEF" becomes "01234567-89ab-cdef-0123-456789abcdef".
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        const char c = unid[i];
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

const char* EPubStyleSheet() {
    // An anchor without href takes the look of the text around it; the more specific a[href] rule
    // then marks the real links.
    return "@namespace h \"http://www.w3.org/1999/xhtml\";\r\n"
           "a {\r\n    color: inherit;\r\n    text-decoration: inherit;\r\n    cursor: default\r\n    }\r\n"
           "a[href] {\r\n    color: blue;\r\n    text-decoration: underline;\r\n    cursor: pointer\r\n    }\r\n";
}

void EPubItemGraphics(OrvekRTItem* item, const std::string& unid, const std::string& prefix, zipstorage* zip,
                      const std::function<bool(const std::string&)>& take) {
    // Visits the item's graphics in order, starting at the first. take sees each usable name and
    // decides whether it is wanted; with a null zip the walk only collects names, with a zip it
    // also adds the files. BuildItemEPub runs it both ways, so the manifest and the archive use
    // the same names.
    OrvekRTChunk* graphic = item->DefineChunk("Graphic 1");
    if (!graphic) return;
    const std::string itemName = item->field_name ? item->field_name : "Body";
    bool more = graphic->Exists() != 0;
    while (more) {
        char format[32] = "", offset[1025] = "";
        graphic->GetPropertyText("GraphicFormat", format, sizeof format);
        const char* ext = strcasecmp(format, "JPEG") == 0  ? ".jpg"
                          : strcasecmp(format, "GIF") == 0 ? ".gif"
                          : strcasecmp(format, "PNG") == 0 ? ".png"
                                                           : nullptr;
        // Only JPEG, GIF and PNG have an extension here; a graphic of another format is passed
        // over.
        if (ext) {
            graphic->GetPropertyText("GraphicOffset", offset, sizeof offset);
            std::string name = "images/" + unid + "-" + itemName + offset;
            // Dots in the item name or offset become underscores before the extension is added, so
            // the extension's dot is the only one after the prefix: an item "My.Item" stored as
            // PNG gives "-My_Item", the offset and ".png".
            for (char& ch : name)
                if (ch == '.') ch = '_';
            name = prefix + name + ext;
            // The order of the tests counts: a name longer than 126 bytes beyond the prefix never
            // reaches take, and a file is added only for a name take accepts.
            if (name.size() <= prefix.size() + 126 && take(name) && zip) graphic->AddImageToZip(zip, name.c_str());
        }
        more = graphic->GetNextTarget() != 0;
    }
    // The chunk made by DefineChunk belongs to this function, which moves it from target to target
    // and frees it at the end.
    delete graphic;
}

STATUS BuildItemEPub(OrvekRTItem* item, const char* properties, WORD propertiesLength,
                     ChunkQueryLinkDataCallback queryLinkData, std::string* book) {
    if (!item || !item->internal || !book) return kBadArgument;
    // Emptied first, so after a failure the caller does not find an earlier book.
    book->clear();
    LSXLsiSession* session = item->session;
    /* a body stored as MIME is read as the rich text made from it */
    if (const STATUS reached = ReachStoredMime(item)) return reached;
    if (!properties) properties = "";
    const std::string props(properties, propertiesLength ? strnlen(properties, propertiesLength) : strlen(properties));
    std::string value;

    /* Only a note the item already holds may describe it. */
    NOTEHANDLE asked = NULLHANDLE;
    if (Option(props, "EvalHandle=", &value)) {
        asked = (NOTEHANDLE)strtoul(value.c_str(), nullptr, 10);
        // A handle other than the item's own note or its present evaluation note is treated as if
        // the option were absent; the title then comes from the item's note.
        if (asked != item->note_handle && asked != item->evaluation_note) asked = NULLHANDLE;
    }
    item->evaluation_note = asked;
    const NOTEHANDLE eval = asked ? asked : item->note_handle;

    ORIGINATORID oid{};
    NSFNoteGetInfo(item->note_handle, _NOTE_OID, &oid);
    const std::string unid = EPubUnidText(oid);
    const std::string page = unid + ".html";
    const std::string identifier = EPubIdentifier(unid);

    // Commit comes first because NSFNoteCopy below copies the note as it stands.
    if (item->internal->loaded_body && item->cache_records) item->Commit();
    if (!LoadEverything(item)) return kNoMemory;
    /* A bitmap has no file a book could hold: the book is made from a copy
     * of the note whose bitmaps are converted to GIF images, and the item
     * stays as it was. Should the copy fail, the book is made as before. */
    ScopedNote copy;
    // Declared after copy, so it is destroyed first, while the copied note it is connected to
    // still exists.
    OrvekRTItem converted(session);
    // Each step runs only if the one before succeeded; when one fails, item still points to the
    // caller's item.
    if (HoldsBitmap(item->internal->loaded_body) && NSFNoteCopy(item->note_handle, copy.Out()) == kOK &&
        converted.ConnectBackend(copy.get(), item->field_name, 0) == kOK && converted.is_connected &&
        LoadEverything(&converted)) {
        converted.default_chunk->ConvertBitmaps("B");
        converted.evaluation_note = asked;
        // From here on item means the copy, for the page, the graphics and the resources alike.
        // Only this function's pointer changes; SaveAsEPubInternal still holds the caller's item
        // and attaches the book there.
        item = &converted;
    }

    std::string body;
    int twisties = 0;
    const bool rendered = RenderPage(item, page, props, queryLinkData, &body, &twisties);
    item->evaluation_note = asked; /* the renderer's own reading of the option is not the item's */
    if (!rendered) return kNoMemory;
    /* The section twisties as the renderer reports them; the other icons by
     * the page's references. */
    std::vector<const book_icon*> icons;
    for (const book_icon& icon : kBookIcons) {
        bool wanted;
        if (icon.use == kBookIconCollapse)
            wanted = (twisties & kSectionIconCollapse) != 0;
        else if (icon.use == kBookIconExpand)
            wanted = (twisties & kSectionIconExpand) != 0;
        else
            wanted = body.find(std::string("icons/") + icon.file) != std::string::npos;
        if (wanted) icons.push_back(&icon);
    }
    /* The graphics under "images/", the image resources under "imageres/"
     * (a name without an extension stored as a GIF), as the page names them. */
    std::vector<std::string> graphics, resources;
    std::set<std::string> seen;
    // The first walk only gathers names for the manifest: zip is null and the callback answers
    // false after noting each new one.
    EPubItemGraphics(item, unid, "", nullptr, [&](const std::string& name) {
        if (seen.insert(name).second) graphics.push_back(name);
        return false;
    });
    image_list_entry* list = nullptr;
    ListRTImages(item, &list, 0);
    for (const image_list_entry* e = list; e; e = e->next) {
        if (!e->resource || BookImageName(e->name).empty()) continue;
        // Compared by entry name, so two stored names that lead to the same file in the book are
        // listed once.
        if (seen.insert(ResourceEntry(e->name)).second) resources.push_back(e->name);
    }
    FreeImageList(list);
    /* A picture the book cannot find is neither listed nor named: the
     * manifest lists only files the book holds. */
    char canonical[MAXPATH + 1] = "", server[MAXPATH + 1] = "", file[MAXPATH + 1] = "";
    const bool located = NSFDbPathGet(item->db_handle, canonical, nullptr) == NOERROR &&
                         OSPathNetParse(canonical, nullptr, server, file) == NOERROR;
    if (!resources.empty()) {
        // Every resource is added to a throwaway archive to learn whether it can be found. This
        // has to be settled before the manifest and the page go into the book: one found stays
        // listed, one not found loses its references in body.
        scratch_zip probe(session);
        if (OrvekStartZip(&probe.store, 0, nullptr) != 0) return kNoMemory;
        std::vector<std::string> found;
        for (const std::string& name : resources) {
            if (AddResource(session, &probe.store, item->note_handle, located, server, file, name))
                found.push_back(name);
            else
                DropPicture(&body, "imageres/" + BookImageHref(name));
        }
        resources.swap(found);
    }

    const std::string crlf = "\r\n";
    std::string opf = "<?xml version='1.0' encoding='utf-8'?>\r\n";
    // unique-identifier names the id of the dc:identifier element below; the two have to stay
    // equal.
    opf += std::string("<package xmlns=\"") + kOpfNs + "\" version=\"2.0\" unique-identifier=\"uuid_id\">" + crlf;
    opf += std::string("  <metadata xmlns:xsi=\"") + kXsiNs + "\" xmlns:opf=\"" + kOpfNs + "\" xmlns:dcterms=\"" +
           kDcTermsNs + "\" xmlns:dc=\"" + kDcNs + "\">" + crlf;
    opf += "    <dc:publisher>Ravik LSX</dc:publisher>" + crlf;
    if (Option(props, "dc:description=", &value))
        opf += "    <dc:description>" + Escaped(ExportUtf8(session, value.c_str())) + "</dc:description>" + crlf;
    opf += "    <dc:language>" +
           (Option(props, "dc:language=", &value) ? Escaped(ExportUtf8(session, value.c_str())) : "en") +
           "</dc:language>" + crlf;
    // The option wins over the current user's name; if neither gives any text, no creator is
    // written.
    const std::string creator =
        Option(props, "dc:creator=", &value) ? ExportUtf8(session, value.c_str()) : ExportUtf8(session, EPubUserName().c_str());
    if (!creator.empty()) opf += "    <dc:creator opf:role=\"aut\">" + Escaped(creator) + "</dc:creator>" + crlf;
    // Read from the evaluation note if one was accepted. "dc:title=" replaces it in the package
    // only; the NCX label below keeps the note's own title.
    const std::string noteTitle = NoteTitle(session, eval);
    const std::string title = Option(props, "dc:title=", &value) ? ExportUtf8(session, value.c_str()) : noteTitle;
    opf += "    <dc:title>" + Escaped(title) + "</dc:title>" + crlf;
    opf += "    <meta name=\"cover\" content=\"cover\"/>" + crlf;
    if (Option(props, "BookProducedBy=", &value))
        opf += "    <dc:contributor opf:role=\"bkp\">" + Escaped(ExportUtf8(session, value.c_str())) +
               "</dc:contributor>" + crlf;
    opf += "    <dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">" + identifier + "</dc:identifier>" + crlf;
    opf += "  </metadata>" + crlf + "  <manifest>" + crlf;
    opf += "    <item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>" + crlf;
    opf += "    <item href=\"titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>" + crlf;
    opf += "    <item href=\"" + page + "\" id=\"html1\" media-type=\"application/xhtml+xml\"/>" + crlf;
    for (const book_icon* icon : icons)
        opf += std::string("    <item href=\"icons/") + icon->file + "\" id=\"" + icon->id + "\" media-type=\"image/gif\"/>" +
               crlf;
    // One counter runs through both loops: two graphics and one resource get the ids imgemb1,
    // imgemb2 and imgres3.
    int n = 0;
    for (const std::string& name : graphics)
        opf += "    <item href=\"" + EPubHref(name) + "\" id=\"imgemb" + std::to_string(++n) + "\" media-type=\"" +
               EPubMediaType(name) + "\"/>" + crlf;
    for (const std::string& name : resources)
        opf += "    <item href=\"" + EPubHref(ResourceEntry(name)) + "\" id=\"imgres" + std::to_string(++n) +
               "\" media-type=\"" + EPubMediaType(ResourceEntry(name)) + "\"/>" + crlf;
    opf += "    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>" + crlf;
    opf += "  </manifest>" + crlf + "  <spine toc=\"ncx\">" + crlf;
    // The spine sets the reading order and refers to manifest ids, not file names.
    opf += "    <itemref idref=\"titlepage\"/>" + crlf + "    <itemref idref=\"html1\"/>" + crlf + "  </spine>" + crlf;
    opf += "  <guide>" + crlf + "    <reference href=\"titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>" + crlf;
    opf += "  </guide>" + crlf + "</package>" + crlf;

    const std::string container = std::string("<?xml version=\"1.0\"?>\r\n<container version=\"1.0\" xmlns=\"") +
                                  kContainerNs +
                                  "\">\r\n   <rootfiles>\r\n      <rootfile full-path=\"content.opf\" "
                                  "media-type=\"application/oebps-package+xml\"/>\r\n   </rootfiles>\r\n"
                                  "</container>\r\n";
    const std::string titlePage =
        "<?xml version='1.0' encoding='utf-8'?>\r\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\r\n"
        "    <head>\r\n"
        "        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>\r\n"
        "        <title>Default EPub Cover</title>\r\n"
        "        <style type=\"text/css\" title=\"override_css\">\r\n"
        "            @page {padding: 0pt; margin:0pt}\r\n"
        "            body { text-align: center; padding:0pt; margin: 0pt; }\r\n"
        "            div { margin: 0pt; padding: 0pt; }\r\n"
        "        </style>\r\n"
        "    </head>\r\n"
        "    <body>\r\n"
        "        <div>\r\n"
        "        </div>\r\n"
        "    </body>\r\n"
        "</html>\r\n";
    std::string ncx = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ncx xmlns=\"") + kNcxNs +
                      "\" version=\"2005-1\" xml:lang=\"en\">\r\n  <head>\r\n";
    // Has to be the same value as the package's unique identifier, which the NCX format asks for.
    ncx += "    <meta content=\"" + identifier + "\" name=\"dtb:uid\"/>" + crlf;
    ncx += "    <meta content=\"2\" name=\"dtb:depth\"/>" + crlf;
    ncx += "    <meta content=\"Ravik LSX\" name=\"dtb:generator\"/>" + crlf;
    ncx += "    <meta content=\"0\" name=\"dtb:totalPageCount\"/>" + crlf;
    ncx += "    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>" + crlf;
    ncx += "  </head>" + crlf + "  <docTitle>" + crlf + "    <text>Trial EPub</text>" + crlf + "  </docTitle>" + crlf;
    ncx += "  <navMap><navPoint id=\"cc58dae4-df40-4062-90bd-113bd1154bd4\" playOrder=\"1\"><navLabel><text>" +
           Escaped(noteTitle) + "</text></navLabel><content src=\"" + page + "\"/></navPoint></navMap>" + crlf;
    ncx += "</ncx>" + crlf;

    scratch_zip zip(session);
    if (OrvekStartZip(&zip.store, 0, nullptr) != 0) return kNoMemory;
    // The EPUB container format wants "mimetype" as the first entry and uncompressed, hence its
    // place and the stored flag. From here on the first nonzero result keeps the later entries
    // out, and the check at the end turns it into kNoMemory.
    int result = Add(&zip.store, "mimetype", "application/epub+zip", true);
    if (!result) result = Add(&zip.store, "content.opf", opf);
    if (!result) result = Add(&zip.store, "META-INF/container.xml", container);
    if (!result) result = Add(&zip.store, "stylesheet.css", EPubStyleSheet());
    if (!result) result = Add(&zip.store, "titlepage.xhtml", titlePage);
    if (!result) result = Add(&zip.store, page.c_str(), body);
    for (const book_icon* icon : icons)
        if (!result) {
            const std::string& bytes = BookIconBytes(*icon);
            result = OrvekAddToZipFile(&zip.store, (std::string("icons/") + icon->file).c_str(), bytes.data(),
                                       (DWORD)bytes.size(), TRUE, TRUE, FALSE);
        }
    if (!result) {
        // A new set, because seen already holds every name from the first walk. insert answers
        // true for a new name only, so a graphic met twice is added once.
        std::set<std::string> written;
        EPubItemGraphics(item, unid, "", &zip.store,
                         [&](const std::string& name) { return written.insert(name).second; });
    }
    // These were found by the probe and are already in the manifest, so one that cannot be added
    // now fails the book instead of leaving a listed file out.
    for (const std::string& name : resources)
        if (!result && !AddResource(session, &zip.store, item->note_handle, located, server, file, name))
            result = -1;
    if (!result) result = Add(&zip.store, "toc.ncx", ncx);
    // Stopping finishes the archive and has to come before its buffer is read; the bytes are then
    // copied to book before zip is destroyed.
    if (result || OrvekStopZip(&zip.store) != 0 || !zip.store.buffer || !zip.store.data_length) return kNoMemory;
    book->assign(zip.store.buffer, zip.store.data_length);
    return kOK;
}

void SaveAsEPubInternal(OrvekRTItem* item, const char*, const char*, const char* properties, WORD propertiesLength,
                        ChunkQueryLinkDataCallback queryLinkData) {
    if (!item) return;
    std::string book;
    STATUS status = BuildItemEPub(item, properties, propertiesLength, queryLinkData, &book);
    if (status == kOK) {
        zipstorage store(item->session);
        // The finished bytes are opened as an archive again, since SaveZipFileToAttachment takes a
        // store and not a buffer.
        if (ReadZipFileFromBuffer(&store, book.data(), DWORD(book.size())) != kOK)
            status = kNoMemory;
        else
            status = SaveZipFileToAttachment(&store, item->db_handle, item->note_handle, kAttachmentName);
    }
    // The status is narrowed to a WORD on the caller's item; after success nothing is written to
    // last_status here.
    if (status != kOK) {
        item->last_status = WORD(status);
        item->error_detail = kClassExport;
    }
}

void ExportToEPub(OrvekRTItem* item, const char* fileName, const char* format, const char* properties,
                  WORD propertiesLength, ChunkQueryLinkDataCallback queryLinkData) {
    SaveAsEPubInternal(item, fileName, format, properties, propertiesLength, queryLinkData);
}
