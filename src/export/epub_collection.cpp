/* The EPUB 3 book of a collection: one XHTML page per document (rendered
 * through its form, or from its own "BodyEpub"/"Body"), optional front and
 * end pages, the pages' images, image resources and link icons, the
 * package document, the navigation page with category pages, and the NCX.
 * The book is built in memory; it is attached to a note the options name
 * (only notes of databases the collection holds open) or handed back.
 *
 * Every value from options or documents is XML-escaped where it enters the
 * book, after the 70-character cut of list texts; every file a page or the
 * package names is stored where that reference points, and only pages that
 * were rendered are listed, so the book passes an EPUB checker. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <set>
#include <iterator>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/names.h>
#include <vadav/note.h>
#include <vadav/paths.h>
#include <vadav/time.h>

#include "attach/zip.h"
#include "base/handles.h"
#include "base/heap.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "collection/collection.h"
#include "export/epub_internal.h"
#include "export/export_internal.h"
#include "item/rtitem.h"
#include "session/colours.h"
#include "records/copies.h"
#include "records/records.h"
#include "render/images.h"
#include "render/link_icons.h"
#include "session/lmbcs.h"
#include "session/dates.h"
#include "session/dbaccess.h"
#include "session/outbuf.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"
#include "session/zipstore.h"

namespace {

// These URIs are fixed identifiers that readers compare as plain text, so a changed character
// makes the elements belong to another vocabulary. kOpfNs serves twice in Package: as the package
// element's default namespace and as the opf prefix of its metadata.
const char kOpfNs[] = "http://www.idpf.org/2007/opf";
const char kDcNs[] = "http://purl.org/dc/elements/1.1/";
const char kDcTermsNs[] = "http://purl.org/dc/terms/";
const char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kXhtmlNs[] = "http://www.w3.org/1999/xhtml";
const char kOpsNs[] = "http://www.idpf.org/2007/ops";
const char kNcxNs[] = "http://www.daisy.org/z3986/2005/ncx/";
const char kContainerNs[] = "urn:oasis:names:tc:opendocument:xmlns:container";

// The closing nullptr ends the list; no count goes along with it. EPubExtensionAccepted and
// EPubExtensionRefusal share both this list and the message below, so the two give the same answer
// for a name.
constexpr const char* kRefused[] = {".mht", ".eml", ".json", ".csv", ".htm", ".html", nullptr};
constexpr const char* kBadExtension = "RAVIK: Invalid extension '%s' for EPUB file. Should be '.epub'";
// Stands in when the caller gives a null or empty file name. Title cuts at either slash or
// backslash, so this name gives a book title of "EPub File: export.epub".
constexpr const char* kDefaultName = "c:\\temp\\export.epub";
/* List texts longer than this are cut to kCutTo characters and an ellipsis. */
constexpr size_t kLongText = 72, kCutTo = 70;
constexpr WORD kFormRoom = 133;
// Bounds the stack of open points in NcxDocuments. A point met while 32 are already open is closed
// at once and becomes a childless point inside the innermost one.
constexpr WORD kMaxStackLevels = 32;

/* The pages sit in "EPUB/xhtml/": every file they name by a relative
 * reference is stored below that folder, and the package lists it there. */
const char kPages[] = "EPUB/xhtml/";


/* The media type of an attachment stored in the book (never in the spine). */
std::string AttachmentType(const std::string& name) {
    // Extensions are compared without regard to case, so "A.PDF" gives "application/pdf". A name
    // that matches no row falls through to the general binary type, which still gives its manifest
    // item a media type.
    static const struct {
        const char* ext;
        const char* type;
    } kTypes[] = {{".txt", "text/plain"},     {".csv", "text/csv"},        {".pdf", "application/pdf"},
                  {".gif", "image/gif"},      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
                  {".png", "image/png"},      {".zip", "application/zip"}, {".xml", "application/xml"},
                  {".htm", "text/html"},      {".html", "text/html"},      {".css", "text/css"}};
    // The last dot counts only when no "/" follows it. For "v1.2/readme" the dot sits in the
    // folder part, so the name has no extension and takes the general type.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.find('/', dot) == std::string::npos)
        for (const auto& t : kTypes)
            if (strcasecmp(name.c_str() + dot, t.ext) == 0) return t.type;
    return "application/octet-stream";
}

// What the book knows of one distinct document. Collect creates it, Document completes it, and the
// package, the lists and the NCX read it afterwards. A page that failed to render stays in the
// list, so readers of the list must test rendered.
struct book_page {
    std::string unid;      /* 32 hexadecimal digits */
    std::string title;     /* UTF-8, not escaped */
    WORD level = 0;        /* the entry's level in its view */
    bool link = false;     /* added as the target of a link */
    const orvek_collection* entry = nullptr; /* document entries only (categories) */
    // Document sets this as its last step, so each of its early returns leaves it false and the
    // document out of the manifest, the spine and the lists.
    bool rendered = false;
    bool scripted = false; /* the page holds a script element */
};

// The two kinds reach the archive at different times. Graphics are stored while their page is
// prepared; resources are only noted then, and Build stores them after the package document has
// been written.
struct book_image {
    bool resource;    /* an image resource; else a graphic of a page */
    std::string name; /* the resource's name, or the graphic's entry name */
    WORD slot;        /* the collection's database slot */
};

// Tells an absent key from an empty value: "Threadmap=" with nothing after it returns true and an
// empty string, while an absent key returns false and leaves *value as it was. Callers that want a
// real value use Given.
bool Option(const std::string& props, const char* key, std::string* value) {
    char text[PROPERTY_MAX_VALUE + 1]; /* a value found is NUL-terminated */
    if (props.empty() || !ExtractProperty_s(props.c_str(), key, text, PROPERTY_MAX_VALUE)) return false;
    value->assign(text);
    return true;
}

/* A manifest item's properties for a page that holds a script element. */
std::string Scripted(bool scripted) { return scripted ? " properties=\"scripted\"" : ""; }

/* Present with a value that is not empty. */
bool Given(const std::string& props, const char* key, std::string* value) {
    // When the key is there with an empty value, *value has been emptied although the answer is
    // false. ReadOptions relies on this where it ignores the answer: the option's string is then
    // empty, which later code reads as not given.
    return Option(props, key, value) && !value->empty();
}

/* A bitmap's header record anywhere in the loaded records. */
bool HoldsBitmap(const body_context* records) {
    // Null records end the loop before its first step and give false, so Prepare has to load the
    // records before it asks.
    for (const record_storage* n = records ? records->first_node : nullptr; n; n = n->next)
        if (n->record_type == SIG_CD_BITMAPHEADER) return true;
    return false;
}

std::string Escaped(const std::string& text) {
    std::string out;
    AppendXMLEscaped(out, text);
    return out;
}

/* The five XML entities back to their characters (titles a collection
 * computed are kept escaped). */
std::string Unescaped(const std::string& text) {
    // The text is read once and the output is not read again, so one level of escaping comes off:
    // "&amp;lt;" becomes "&lt;", not "<".
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&')
            for (const auto& e : kEntities)
                if (text.compare(i, strlen(e.entity), e.entity) == 0) {
                    out += e.c;
                    i += strlen(e.entity);
                    replaced = true;
                    break;
                }
        // An "&" that starts none of the five entities is copied like any other character, so
        // "&#160;" or a bare "&" comes through unchanged.
        if (!replaced) out += text[i++];
    }
    return out;
}

/* A list text: cut to its first 70 characters (whole UTF-8 characters)
 * and an ellipsis when longer than 72, then escaped. The ellipsis is a
 * character reference: a book's XML declares no named entities. */
std::string ListText(const std::string& utf8) {
    // Counts characters by their first bytes: a UTF-8 continuation byte has the top bits 10 and is
    // skipped. cut becomes the byte offset of the 71st character, so substr ends on a character
    // boundary even where bytes and characters differ.
    size_t count = 0, cut = std::string::npos;
    for (size_t i = 0; i < utf8.size(); i++) {
        if (((unsigned char)utf8[i] & 0xC0) == 0x80) continue;
        if (count == kCutTo) cut = i;
        count++;
    }
    // A text of 72 characters stays whole, while one of 73 keeps 70 and gains the ellipsis.
    // Escaping comes after the cut, since cutting escaped text could split an entity such as
    // "&amp;". The ellipsis is added last so that its own "&" is not escaped.
    if (count <= kLongText || cut == std::string::npos) return Escaped(utf8);
    return Escaped(utf8.substr(0, cut)) + "&#8230;";
}

/* A relative reference: every byte but unreserved characters and "/"
 * percent-encoded. */
std::string Href(const std::string& path) {
    // Encodes the path segment by segment so that the slashes stay separators. In the last segment
    // slash is npos and the length becomes huge, which substr clamps to the end. A path ending in
    // "/" leaves from equal to the size, which gives an empty last segment.
    std::string out;
    for (size_t from = 0;;) {
        const size_t slash = path.find('/', from);
        AppendQueryEscaped(out, std::string_view(path).substr(from, slash - from), false);
        if (slash == std::string::npos) return out;
        out += '/';
        from = slash + 1;
    }
}

// The type comes from the name alone. Any extension starting with ".jp" is image/jpeg, other
// extensions are put in lower case after "image/", as ".PNG" to "image/png". A name with no dot,
// or one that ends in its dot, counts as GIF.
std::string MediaType(const std::string& name) {
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    if (strcasecmp(ext.c_str(), ".gif") == 0) return "image/gif";
    if (strncasecmp(ext.c_str(), ".jp", 3) == 0) return "image/jpeg";
    if (ext.size() > 1) {
        std::string lower = ext.substr(1);
        for (char& c : lower) c = char(tolower((unsigned char)c));
        return "image/" + lower;
    }
    return "image/gif";
}

// Shows the text and writes it to the log. It goes to the log as an argument of "%s", so a percent
// sign in a file name is not read as a format.
void Post(const char* text, STATUS logStatus) {
    OrvekPostMessage(text);
    AddInLogMessageText("%s", logStatus, text);
}

// One run of the builder. Rendering fills pages_, images_, attachments_ and the icon flags; the
// package, navigation and NCX are then written from those lists, so they must come after the last
// page. The collection and the two side items are borrowed and must outlive the object. Build is
// meant to run once for each object, because the lists are not cleared.
class collection_book {
public:
    collection_book(OrvekCollection* collection, const char* fileName, const std::string& props,
                    ChunkQueryLinkDataCallback queryLinkData, OrvekRTItem* front, OrvekRTItem* end)
        : c_(collection), session_(collection->session), props_(props), link_(queryLinkData), front_(front),
          end_(end), zip_(collection->session) {
        fileName_ = fileName && *fileName ? fileName : kDefaultName;
    }
    // Closes an archive that a return of Build left open, as when no document could be rendered.
    ~collection_book() {
        if (zip_.zip_handle) OrvekStopZip(&zip_);
    }
    /* 0 with the book in *book; 0 with an empty book when the first
     * document's database is not there; else the failure (last_error set). */
    STATUS Build(std::string* book);

private:
    void ReadOptions();
    bool CoverAllowed();
    void Collect();
    void SidePage(OrvekRTItem* item, const char* page, bool* done, bool* scripted);
    void Document(book_page& page, orvek_collection* entry, WORD slot);
    void Prepare(OrvekRTItem* item, WORD slot, const std::string& unid);
    /* True when the page holds a script element. */
    bool Render(OrvekRTItem* item, const std::string& page, const std::string& props, const ORIGINATORID* oid,
                WORD number);
    std::string PageProps(const char* colour, const char* background) const;
    void Report(DWORD count);
    std::string Title() const;
    std::string TocTitle() const;
    // A wrapper for entries held as text. stored is set for the mimetype entry alone, as readers
    // expect to find that one uncompressed.
    int Add(const std::string& name, const std::string& text, bool stored = false) {
        return OrvekAddToZipFile(&zip_, name.c_str(), text.data(), DWORD(text.size()), TRUE, TRUE,
                                 stored ? TRUE : FALSE);
    }
    void Cover();
    void Container();
    void TitlePage();
    void Package();
    void NavigationGroup(std::string& manifest, std::string& spine) const;
    void CategoryPages();
    void NavigationPage();
    /* The reading system's list: the category pages when the book has
     * them, else the documents. */
    std::string NavigationList() const;
    // Categories alone are not enough: without a contents page no "toc<n>.xhtml" is written, so
    // NavigationList must then list the documents instead of naming files the book does not hold.
    bool CategoryPagesWritten() const { return toc_ && !categories_.empty(); }
    std::string ThemeRows() const;
    std::string ThemeHead(bool navigation, const std::string& heading) const;
    std::string DatabaseTitle() const;
    const book_page* PageOf(const orvek_collection* e) const;
    bool IconWanted(const book_icon& icon) const;
    void Ncx();
    void NcxDocuments(std::string& out, int* point) const;
    bool Listed(const book_page& page) const;
    std::string EntryTitle(const orvek_collection* entry) const;

    OrvekCollection* c_;
    LSXLsiSession* session_;
    std::string props_;
    ChunkQueryLinkDataCallback link_;
    OrvekRTItem* front_;
    OrvekRTItem* end_;
    std::string fileName_;
    zipstorage zip_;

    /* Options. */
    bool toc_ = true;
    // The smallest number of entries for which a contents page is made.
    DWORD threshold_ = 1;
    // How many rendered documents come before the contents in the reading order; 0 puts the
    // contents ahead of them.
    DWORD tocAfter_ = 0;
    // How many levels the document lists show, counted from the first page's level. See Listed.
    DWORD expand_ = 1;
    DWORD interval_ = 0;
    bool byForm_ = true;
    bool themed_ = false;    /* "UseTheme=": the themed navigation pages */
    bool threadmap_ = false; /* "Threadmap=": the table-of-contents icon */
    // Makes Document ask for the form by its plain name, without the "-EPUB" suffix it passes
    // otherwise.
    bool exact_ = false;
    std::string titlePage_, coverImg_, coverRes_, tocTitleOption_;
    // The same file seen from two places: the first is its path in the archive, as
    // "EPUB/images/cover.png", the second its path from the package document, as
    // "images/cover.png". Both stay empty when the cover's name has no known extension.
    std::string coverEntry_, coverHref_;
    // True once the picture is in the archive. The title page and the package test this rather
    // than the option, so neither names a cover that could not be read.
    bool coverStored_ = false;

    /* State. */
    std::vector<book_page> pages_;
    std::vector<book_image> images_;
    // What images_ already holds, in one set for both kinds. A resource's key is its slot and book
    // name, as "0/logo.gif"; a graphic's key is its entry name.
    std::set<std::string> imageKeys_;
    // Runs parallel to the first entries of kBookIcons; IconWanted finds a flag by the icon's
    // position in that table.
    int linkFlags_[4] = {0, 0, 0, 0};
    int collapse_ = 0; /* the section twisties pages wrote (section_icon_bits) */
    bool frontDone_ = false, endDone_ = false;
    bool frontScripted_ = false, endScripted_ = false;
    // Borrowed nodes of the collection's category list. A category's position here, counted from
    // 1, is the number in its page's name, so every loop that writes "toc<n>.xhtml" must walk this
    // vector in the same order and nothing may change it once the package is written.
    std::vector<const category_info*> categories_;
    /* A file attachment stored in the book, and the page a reading system
     * shows in its place: a book's links name only pages, so the file is
     * listed as a non-linear spine item that falls back to that page. */
    struct book_attachment {
        std::string entry;    /* "EPUB/xhtml/<UNID>/<name>" */
        std::string fallback; /* "EPUB/xhtml/<UNID>-file<n>.xhtml" */
    };
    std::vector<book_attachment> attachments_;
    void FallbackPage(const book_page& page, const std::string& entry, const std::string& fallback);
};

void collection_book::ReadOptions() {
    std::string value;
    if (Option(props_, "IncludeTOC=", &value) && !value.empty()) {
        if (strcasecmp(value.c_str(), "No") == 0) {
            toc_ = false;
        } else if (strcasecmp(value.c_str(), "Yes") != 0) {
            // A positive number asks for a contents page and sets the entry count it needs. Text
            // that is neither "No", "Yes" nor a number reads as 0 and leaves the default of 1.
            const long n = atol(value.c_str());
            if (n > 0) threshold_ = DWORD(n);
        }
    }
    if (Given(props_, "TOCPositionAfter=", &value)) {
        const long n = atol(value.c_str());
        tocAfter_ = n > 0 ? DWORD(n) : 0;
    }
    if (Given(props_, "Expand=", &value)) {
        const long n = atol(value.c_str());
        // Zero, a negative number or plain text falls back to one level, so the first page's own
        // level is listed in any case.
        expand_ = n > 0 ? DWORD(n) : 1;
    }
    if (Given(props_, "ReportInterval=", &value)) interval_ = strtoul(value.c_str(), nullptr, 10);
    // "Yes" is the default and changes nothing. "No" takes the document's own rich text, "Exact"
    // drops the form suffix, and any other value is the name of a form to use for all documents.
    if (Given(props_, "RenderWithForm=", &value) && strcasecmp(value.c_str(), "Yes") != 0) {
        if (strcasecmp(value.c_str(), "No") == 0) {
            byForm_ = false;
        } else if (strcasecmp(value.c_str(), "Exact") == 0) {
            exact_ = true;
        } else {
            // The form name is kept on the collection, where it replaces an earlier one and
            // remains after this run. If the allocation fails the pointer is null, which Document
            // reads as no name given.
            delete[] c_->render_with_form;
            c_->render_with_form = new (kCounted) char[value.size() + 1];
            if (c_->render_with_form) memcpy(c_->render_with_form, value.c_str(), value.size() + 1);
        }
    }
    /* both only with a table of contents (settled in Build) */
    themed_ = Given(props_, "UseTheme=", &value);
    // Option is used here and not Given, so the key with an empty value also switches the icon on;
    // "No" or an absent key leaves it off.
    threadmap_ = Option(props_, "Threadmap=", &value) && strcasecmp(value.c_str(), "No") != 0;
    Given(props_, "TitlePage=", &titlePage_);
    Given(props_, "CoverImg=", &coverImg_);
    coverImg_ = TextFromLMBCS(coverImg_); /* a file's name, read in the file system's form */
    Given(props_, "CoverImgRes=", &coverRes_);
    Given(props_, "TOCTitle=", &tocTitleOption_);
}

/* The cover file is read on the caller's behalf: only from a folder the
 * filter may read. The kind comes from the name as for the package. */
bool collection_book::CoverAllowed() {
    // A file named by CoverImg= wins over an image resource named by CoverImgRes=; Cover and
    // TitlePage make the same choice.
    const std::string& value = coverImg_.empty() ? coverRes_ : coverImg_;
    if (value.empty()) return true;
    // The piece is looked for anywhere in the name, not only at its end, and ".jp" takes in both
    // ".jpg" and ".jpeg"; each gives the entry "cover.jpg". With no match the entry name stays
    // empty and Cover stores nothing.
    const char* ext = stristr(value.c_str(), ".jp")    ? "jpg"
                      : stristr(value.c_str(), ".png") ? "png"
                      : stristr(value.c_str(), ".gif") ? "gif"
                                                       : nullptr;
    if (ext) {
        coverEntry_ = std::string("EPUB/images/cover.") + ext;
        coverHref_ = std::string("images/cover.") + ext;
    }
    // An image resource is read from a database, not from the file system, so the folder check
    // does not apply to it.
    if (coverImg_.empty()) return true;
    char resolved[1024];
    if (ConfineInputPath(coverImg_.c_str(), resolved, sizeof resolved) == kOK) return true;
    char text[SESSION_MESSAGE_SIZE];
    snprintf(text, sizeof text, "RAVIK: CoverImg= file '%s' may not be read; no EPUB file written", coverImg_.c_str());
    Post(text, kNotFound);
    // A refused path ends the whole run, not just the cover. Build calls this before it starts the
    // archive, so there is nothing to undo.
    c_->last_error = kNotFound;
    c_->error_class = kClassBadArgument;
    return false;
}

// Works on a copy of the options, so one document's colour cannot carry over to the next. A colour
// counts only in the seven-character form "#rrggbb"; white is left out, as is an empty background.
std::string collection_book::PageProps(const char* colour, const char* background) const {
    std::string props = props_;
    if (colour && strlen(colour) == 7 && strcasecmp(colour, "#ffffff") != 0)
        props += std::string(" bgcolor='") + colour + "'";
    if (background && background[0]) props += std::string(" BackgroundImgNoteID='") + background + "'";
    return props;
}

/* Records loaded, bitmaps converted, the "Everything" chunk defined, and
 * the item's image resources and graphics recorded (graphics written). */
void collection_book::Prepare(OrvekRTItem* item, WORD slot, const std::string& unid) {
    item->suppress_messages = 1;
    item->session->internal->suppress_messages = 1;
    // Defined once for each item and reused by Render and, for documents, by the attachment step.
    // If it cannot be made, the conversions below are passed over and Render returns without
    // writing a page.
    if (!item->default_chunk) item->default_chunk = item->DefineChunk("Everything");
    auto load = [item] {
        if (!item->internal->loaded_body)
            item->internal->loaded_body =
                StoreItemsAndRecords(item, 0, item->internal->client_preference, nullptr, 0, 0, NULLHANDLE, nullptr);
    };
    if (item->default_chunk) {
        /* Graphics kept as attachments become inline first; then bitmaps
         * become GIFs. That conversion rewrites the whole item, so it runs
         * only where a bitmap is there to convert: elsewhere it changes no
         * record the page is rendered from. */
        item->default_chunk->ConvertBitmaps("S");
        // HoldsBitmap takes missing records to mean no bitmap, so the records must be in memory
        // before the test.
        load();
        if (HoldsBitmap(item->internal->loaded_body)) item->default_chunk->ConvertBitmaps("B");
    }
    // Does work only when no body is loaded at this point, for instance when there was no chunk.
    // The image list below reads what is loaded here.
    load();
    image_list_entry* list = nullptr;
    ListRTImages(item, &list, slot);
    for (const image_list_entry* e = list; e; e = e->next) {
        // Graphics are left to EPubItemGraphics below. A resource without a usable name in the
        // book is dropped, since there would be no entry to point at.
        if (!e->resource || BookImageName(e->name).empty()) continue;
        /* one entry per name the book gives it */
        const std::string key = std::to_string(slot) + "/" + BookImageName(e->name);
        // insert reports true for a new key only, so a resource used on many pages of the same
        // database is recorded once. The name is copied into the vector, which lets the list be
        // freed afterwards.
        if (imageKeys_.insert(key).second) images_.push_back({true, e->name, slot});
    }
    FreeImageList(list);

    // The callback accepts an entry name once and records it in the same step. This keeps the
    // manifest from listing a graphic twice.
    EPubItemGraphics(item, unid, "EPUB/", &zip_, [&](const std::string& name) {
        if (!imageKeys_.insert(name).second) return false;
        images_.push_back({false, name, slot});
        return true;
    });
}

bool collection_book::Render(OrvekRTItem* item, const std::string& page, const std::string& props,
                             const ORIGINATORID* oid, WORD number) {
    OrvekRTChunk* chunk = item->default_chunk;
    if (!chunk) return false;
    // linkFlags_ and collapse_ go in by address and keep their values from page to page, so after
    // the last page they stand for the whole book. number is the database slot plus one for
    // documents and 0 for the front and end pages.
    chunk->GenerateHTMLToEPub(&zip_, page.c_str(), props.c_str(), WORD(props.size()), nullptr, nullptr, c_, link_,
                              linkFlags_, &collapse_, nullptr, oid, number);
    // Read after the page has been generated, because the flag belongs to the page just written.
    // The manifest must mark a page with a script as "scripted", so the answer is kept until
    // Package.
    return chunk->internal && chunk->internal->epub_page_scripted;
}

// Renders an optional front or end page. A missing or unconnected item returns at once with both
// flags still false, and Package then leaves the page out of the manifest, the spine and the
// guide.
void collection_book::SidePage(OrvekRTItem* item, const char* page, bool* done, bool* scripted) {
    if (!item || !item->is_connected || !item->internal) return;
    const NOTEHANDLE note = item->evaluation_note ? item->evaluation_note : item->note_handle;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // Build has already made the first document's database available, so current_slot is that
    // database's slot. The graphics are named by the UNID of the evaluation note where there is
    // one.
    Prepare(item, c_->current_slot, EPubUnidText(oid));
    char colour[16] = "";
    BLOCKID bid{}, value{};
    WORD type = 0;
    DWORD length = 0;
    // Without a "$Info" item the colour stays empty and PageProps adds none.
    if (NSFItemInfo(item->note_handle, "$Info", 5, &bid, &type, &value, &length) == kOK)
        GetBackgroundFormColor(item->note_handle, colour);
    ORIGINATORID own{};
    NSFNoteGetInfo(item->note_handle, _NOTE_OID, &own);
    *scripted = Render(item, page, PageProps(colour, nullptr), &own, 0);
    *done = true;
}

std::string collection_book::EntryTitle(const orvek_collection* entry) const {
    // Titles are kept escaped on the collection, so the entities are undone before the change to
    // UTF-8; whoever writes the title escapes it again. Without this step "A &amp; B" would appear
    // in the book with its entity spelled out.
    if (entry->annotation && entry->annotation->title[0])
        return ExportUtf8(session_, Unescaped(entry->annotation->title).c_str());
    return std::string();
}

// Renders one document to "EPUB/xhtml/<UNID>.xhtml". With a form, the result is built in the Body
// of a new note; without one, the item is connected to the document's own rich text. Either way
// the item then goes through Prepare, the attachments and Render. A return before the end leaves
// the page unrendered and the book carries on with the next document.
void collection_book::Document(book_page& page, orvek_collection* entry, WORD slot) {
    const DBHANDLE db = c_->db_handles[slot];
    ScopedNote note;
    if (NSFNoteOpenByUNID(db, &entry->link.Note, 0, note.Out()) != kOK) return;
    /* A page names its document by its "Title", else its "Subject", else
     * "Document k" with its number in the book: an XHTML page has a title. */
    bool named = false;
    for (const char* item : {"Title", "Subject"}) {
        char text[1025] = "";
        const WORD n = NSFItemGetText(note.get(), item, text, sizeof text);
        if (!n) continue;
        // A title computed by the collection is already in place and is kept. The item found here
        // still counts as a name, so the "Document k" title is not used.
        if (page.title.empty()) page.title = ExportUtf8(session_, text, n);
        named = true;
        break;
    }
    std::string untitled;
    if (!named) {
        // Counts the pages rendered so far. The current page is not in pages_ yet, because Collect
        // adds it after this call, so with two rendered pages before it the title is "Document 3".
        size_t k = 1;
        for (const book_page& p : pages_) k += p.rendered ? 1 : 0;
        untitled = "Document " + std::to_string(k);
        if (page.title.empty()) page.title = untitled;
    }
    // Counted as soon as the note is open, before anything is rendered, so a document that fails
    // later still moves the progress on.
    const DWORD count = ++c_->EntriesProcessed;
    Report(count);

    OrvekRTItem item(session_);
    ScopedNote scratch;
    std::string props = props_;
    if (!byForm_) {
        BLOCKID bid{}, value{};
        WORD type = 0;
        DWORD length = 0;
        // "BodyEpub" holds content meant for the book and is used in place of "Body" where the
        // document has it.
        const bool own = NSFItemInfo(note.get(), "BodyEpub", 8, &bid, &type, &value, &length) == kOK;
        item.ConnectBackend(note.get(), own ? "BodyEpub" : "Body", 1);
    } else {
        // The rendered form needs a note to live in. Nothing here saves this one, and ScopedNote
        // closes it on each way out.
        if (STATUS status = NSFNoteCreate(db, scratch.Out())) {
            (void)status;
            return;
        }
        /* the document's rich text names its faces by the document's font table */
        BLOCKID fonts{}, value{};
        WORD type = 0;
        DWORD valueLength = 0;
        if (NSFItemInfo(note.get(), "$Fonts", 6, &fonts, &type, &value, &valueLength) == kOK)
            NSFItemCopy(scratch.get(), fonts);
        // One byte less than the array is passed on, so the last byte stays zero and the name is
        // terminated even when it fills the room.
        char form[kFormRoom] = "";
        NSFItemGetText(note.get(), "Form", form, sizeof form - 1);
        char colour[8] = "", background[12] = "";
        NOTEHANDLE formNote = NULLHANDLE;
        // A form is looked for when the document names one or the collection has one set. The call
        // also fills colour and background, so PageProps must come after it.
        if (form[0] || (c_->render_with_form && c_->render_with_form[0]))
            formNote = c_->RenderFormHandle(form, exact_ ? "" : "-EPUB", colour, background);
        props = PageProps(colour, background);
        item.CreateBackend(scratch.get(), "Body", TRUE);
        if (formNote) {
            const WORD status = item.RenderNoteBackend(note.get(), formNote, props.c_str());
            if (status) {
                char error[1025] = "";
                // The mask clears the two highest bits of the status and leaves the number of the
                // message text: 0x4187 becomes 0x0187.
                OSLoadString(NULLHANDLE, status & 0x3FFF, error, sizeof error - 1);
                const std::string text = !page.title.empty()
                                             ? "RenderWithForm [" + page.title + "]: " + error
                                             : std::string("RenderWithForm: ") + error;
                OrvekPostMessage(text.c_str());
                // The failure is shown but does not end the run; the document simply gets no page.
                return;
            }
        } else {
            /* no form to render through: the document's own rich text */
            item.ConnectBackend(note.get(), "Body", 1);
        }
        // The item may sit in the scratch note, so the real document is named here as the one to
        // evaluate against. It is set before Prepare and Render run.
        item.evaluation_note = note.get();
    }
    if (!item.is_connected || !item.internal) return;
    // Must come before Render, which needs the chunk defined there.
    Prepare(&item, slot, page.unid);
    c_->RaiseActOnResult(&item);
    // The four flags are set together at the first document link found in any document. After that
    // the test is passed over, which saves a search in each later document.
    if (!linkFlags_[0]) {
        OrvekRTChunk* doclink = item.DefineChunk("Doclink 1");
        if (doclink && doclink->Exists())
            for (int& flag : linkFlags_) flag = 1;
        delete doclink;
    }
    const std::string name = std::string(kPages) + page.unid + ".xhtml";
    // Attachments go into a folder named after the page, "EPUB/xhtml/<UNID>/", so files of the
    // same name in two documents do not collide.
    const std::string stem = std::string(kPages) + page.unid;
    if (item.default_chunk) item.default_chunk->AddAttachmentsToZip(&zip_, stem.c_str());
    // The archive's directory is searched for entries under this page's folder that are not
    // recorded yet. The names are copied out first because FallbackPage adds entries to the same
    // archive, and the list should not grow while it is being walked.
    std::vector<std::string> added;
    for (const zip_item_storage* e = zip_.items; e; e = e->next)
        if (e->name && strncmp(e->name, (stem + "/").c_str(), stem.size() + 1) == 0 &&
            std::none_of(attachments_.begin(), attachments_.end(),
                         [&](const book_attachment& a) { return a.entry == e->name; }))
            added.push_back(e->name);
    // Numbered from 1 for each document. The "-file1" ending keeps these pages apart from the
    // document's own "<UNID>.xhtml".
    int file = 0;
    for (const std::string& entry : added) {
        const std::string fallback = stem + "-file" + std::to_string(++file) + ".xhtml";
        FallbackPage(page, entry, fallback);
        attachments_.push_back({entry, fallback});
    }
    ORIGINATORID oid{};
    NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
    // The value is built from "Document " and a number, so it holds no quote that could end the
    // option early.
    if (!untitled.empty()) props += " Title='" + untitled + "' ";
    page.scripted = Render(&item, name, props, &oid, WORD(slot + 1));
    page.rendered = true;
}

/* What a reading system shows for a file it cannot open: the file's name
 * and the way back to the page that holds it. */
void collection_book::FallbackPage(const book_page& page, const std::string& entry, const std::string& fallback) {
    // The part after the last "/" is the file's own name. It is escaped once here because it is
    // written twice below.
    const std::string name = Escaped(entry.substr(entry.rfind('/') + 1));
    std::string text = "<?xml version='1.0' encoding='utf-8'?>\r\n";
    text += std::string("<html xmlns=\"") + kXhtmlNs + "\" xml:lang=\"en\">\r\n";
    text += "    <head>\r\n        <title>" + name + "</title>\r\n";
    text += "        <link href=\"../css/stylesheet.css\" rel=\"stylesheet\" type=\"text/css\"/>\r\n    </head>\r\n";
    text += "    <body>\r\n        <p>" + name + "</p>\r\n";
    // The fallback page lies in the same folder as the document's page, so the bare file name is
    // enough to lead back.
    text += "        <p><a href=\"" + page.unid + ".xhtml\">" + Escaped(page.title.empty() ? page.unid : page.title) +
            "</a></p>\r\n    </body>\r\n</html>\r\n";
    Add(fallback, text);
}

void collection_book::Report(DWORD count) {
    if (!interval_) return;
    // Reports at each multiple of the interval and at the last entry. With an interval of 10 and
    // 25 entries, each opened once, the messages come at 10, 20 and 25. An interval of 0 was
    // turned away above, which also avoids dividing by zero.
    if (count % interval_ != 0 && count != c_->Count) return;
    char text[SESSION_MESSAGE_SIZE];
    snprintf(text, sizeof text, "%ld of %ld rendered to EPUB", (long)count, (long)c_->Count);
    Post(text, 0);
}

// Walks the collection in its order and makes one page for each distinct document. That order
// becomes the reading order, and the first page made sets the base level of the lists and the
// book's identifier.
void collection_book::Collect() {
    std::set<std::string> seen;
    DWORD count = 0;
    for (orvek_collection* entry = c_->first_entry ? c_->first_entry->GetNext(1, 0) : nullptr; entry;
         entry = entry->GetNext(0, 0)) {
        // An entry whose File part is all zero names no document, so it gets no page.
        if (!entry->link.Note.File.Innards[0] && !entry->link.Note.File.Innards[1]) continue;
        book_page page;
        // The UNID is made up of the File and Note parts; the other two members are left zero.
        // PageOf and Build form the text the same way, and must, since pages are found by
        // comparing it.
        page.unid = EPubUnidText(ORIGINATORID{entry->link.Note.File, entry->link.Note.Note, {}, {}});
        /* a document a view lists twice has one page */
        if (!seen.insert(page.unid).second) continue;
        // Level, link mark and title come from the first place the document is listed; later
        // listings are passed over above.
        page.level = entry->indent_level;
        page.link = entry->annotation && entry->annotation->linked_from;
        page.title = EntryTitle(entry);
        if (entry->flags & ENTRY_DOCUMENT) page.entry = entry;
        if (c_->GetAvailableDatabase(&entry->link.File, 1) && c_->db_handles[c_->current_slot])
            Document(page, entry, c_->current_slot);
        // Added even when nothing was rendered, and only after Document has filled in the local
        // copy. Code that reads the list has to test rendered for itself.
        pages_.push_back(page);
        // The user's wish to stop is looked up at every 100th page. Stopping ends the walk, not
        // the run: the book is then made from the pages collected so far.
        if (++count % 100 == 0 && AddInShouldTerminate()) break;
        if (count % 1000 == 0) OrvekFreeUpExcess(session_, FALSE, 4096);
    }
}

/* Whether the book stores the icon (and lists it). */
bool collection_book::IconWanted(const book_icon& icon) const {
    switch (icon.use) {
    case kBookIconLink:
        // The subtraction gives the icon's position in kBookIcons and so needs a reference into
        // that table, not a copy. Icons of this kind must be among the table's first four entries,
        // or the index runs past linkFlags_.
        return linkFlags_[&icon - kBookIcons] != 0;
    case kBookIconCollapse:
        return (collapse_ & kSectionIconCollapse) != 0;
    case kBookIconExpand:
        return (collapse_ & kSectionIconExpand) != 0;
    case kBookIconThreadmap:
        return threadmap_;
    case kBookIconTheme:
        return themed_;
    case kBookIconAlways:
        break;
    }
    return true;
}

// Returns plain text that the caller must escape. A dc:title with a value wins; next comes the
// page's title when the collection has exactly one entry; then the file name, but only if dc:title
// is absent. With "dc:title=" left empty and three entries the result is "Untitled collection".
std::string collection_book::Title() const {
    std::string value;
    const bool given = Option(props_, "dc:title=", &value);
    if (given && !value.empty()) return ExportUtf8(session_, value.c_str());
    std::string title;
    if (c_->Count == 1 && !pages_.empty()) {
        title = pages_.front().title;
    } else if (!given) {
        // Both separators are looked for, so paths of either kind are cut down to the file name.
        // Without a separator the whole name is used.
        const size_t slash = fileName_.find_last_of("/\\");
        title = "EPub File: " + ExportUtf8(session_, fileName_.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    }
    return title.empty() ? std::string("Untitled collection") : title;
}

// Already escaped, unlike the result of Title. Escaping it again would show the entities to the
// reader.
std::string collection_book::TocTitle() const {
    return tocTitleOption_.empty() ? std::string("Table of Contents")
                                   : Escaped(ExportUtf8(session_, tocTitleOption_.c_str()));
}

// With a first page at level 1 and Expand=2, levels 1 and 2 are listed and level 3 is not. This
// limits the lists only: Package puts every rendered page in the spine, whatever its level.
bool collection_book::Listed(const book_page& page) const {
    const WORD first = pages_.empty() ? 0 : pages_.front().level;
    return page.rendered && page.level < first + expand_;
}

// Must run before TitlePage and Package, which both read coverStored_. result starts at -1, so a
// cover that is never attempted counts as not stored.
void collection_book::Cover() {
    if (coverEntry_.empty()) return;
    int result = -1;
    if (!coverImg_.empty()) {
        char resolved[1024];
        // CoverAllowed tested the path but did not keep the resolved form, so it is worked out
        // again here and the file is read under that name.
        if (ConfineInputPath(coverImg_.c_str(), resolved, sizeof resolved) == kOK)
            result = OrvekAddFromGraphicFileToZipFile(session_, &zip_, coverEntry_.c_str(), resolved);
    } else if (c_->db_paths[0]) {
        result = OrvekAddImageResourceToZipFile(session_, &zip_, coverEntry_.c_str(), c_->server_names[0],
                                                c_->db_paths[0], coverRes_.c_str());
    }
    coverStored_ = result == 0;
}

void collection_book::Container() {
    // A reading system opens this file first to learn where the package document is. The path
    // counts from the archive's root and must match the name Package stores it under.
    Add("META-INF/container.xml", std::string("<?xml version=\"1.0\"?>\r\n<container version=\"1.0\" xmlns=\"") +
                                      kContainerNs +
                                      "\">\r\n   <rootfiles>\r\n      <rootfile full-path=\"EPUB/content.opf\" "
                                      "media-type=\"application/oebps-package+xml\"/>\r\n   </rootfiles>\r\n"
                                      "</container>\r\n");
    Add("EPUB/css/stylesheet.css", EPubStyleSheet());
}

void collection_book::TitlePage() {
    // The page depends on the TitlePage= option alone; a stored cover without that option is
    // listed in the package but gets no page of its own.
    if (titlePage_.empty()) return;
    const std::string title = Escaped(ExportUtf8(session_, titlePage_.c_str()));
    std::string page = "<?xml version='1.0' encoding='utf-8'?>\r\n";
    page += std::string("<html xmlns=\"") + kXhtmlNs + "\" xml:lang=\"en\">\r\n";
    page += "    <head>\r\n";
    page += "        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>\r\n";
    page += "        <title>" + title + "</title>\r\n";
    page += "        <style type=\"text/css\" title=\"override_css\">\r\n";
    page += "            @page {padding: 0pt; margin:0pt}\r\n";
    page += "            body { text-align: center; padding:0pt; margin: 0pt; }\r\n";
    page += "            div { margin: 0pt; padding: 0pt; text-align: center; }\r\n";
    page += "        </style>\r\n    </head>\r\n    <body>\r\n";
    page += "        <div>\r\n";
    if (coverStored_) {
        const std::string& value = coverImg_.empty() ? coverRes_ : coverImg_;
        // coverHref_ counts from "EPUB/", while this page lies in "EPUB/xhtml/", so one step up is
        // needed. The name of the file or resource serves as the alternative text.
        page += "            <img src=\"../" + coverHref_ + "\" alt=\"" + Escaped(ExportUtf8(session_, value.c_str())) +
                "\" style=\"height: 100%\"/>\r\n";
    }
    page += "            <br /><br /><span style=\"font-size: 1.4em;\"><b>" + title + "</b></span><br /><br />\r\n";
    page += "        </div>\r\n    </body>\r\n</html>\r\n";
    Add("EPUB/xhtml/titlepage.xhtml", page);
}

/* The navigation page and the category pages, as manifest items and spine
 * references. */
void collection_book::NavigationGroup(std::string& manifest, std::string& spine) const {
    // Called for books with a contents page only, and just once, as the ids may not repeat. The
    // category pages follow the navigation page in the order of their numbers.
    manifest += "    <item href=\"xhtml/nav.xhtml\" id=\"html_toc\" media-type=\"application/xhtml+xml\" "
                "properties=\"nav\"/>\r\n";
    spine += "    <itemref idref=\"html_toc\"/>\r\n";
    for (size_t n = 1; n <= categories_.size(); n++) {
        const std::string k = std::to_string(n);
        manifest += "    <item href=\"xhtml/toc" + k + ".xhtml\" id=\"html_toc" + k +
                    "\" media-type=\"application/xhtml+xml\"/>\r\n";
        spine += "    <itemref idref=\"html_toc" + k + "\"/>\r\n";
    }
}

// Writes the package document. Manifest and spine grow side by side as two strings, because each
// page needs an entry in both while images and icons need the first only. It reads what rendering
// and Cover left behind and so must follow them.
void collection_book::Package() {
    std::string opf = "<?xml version='1.0' encoding='utf-8'?>\r\n";
    opf += std::string("<package xmlns=\"") + kOpfNs + "\" prefix=\"dc: " + kDcNs + "\"\r\n";
    opf += "       version=\"3.0\" xml:lang=\"en\" unique-identifier=\"uuid_id\">\r\n";
    opf += std::string("  <metadata xmlns:xsi=\"") + kXsiNs + "\" xmlns:opf=\"" + kOpfNs + "\" xmlns:dcterms=\"" +
           kDcTermsNs + "\" xmlns:dc=\"" + kDcNs + "\">\r\n";
    opf += "    <dc:publisher>Ravik LSX</dc:publisher>\r\n";
    std::string value;
    if (Given(props_, "dc:description=", &value))
        opf += "    <dc:description>" + Escaped(ExportUtf8(session_, value.c_str())) + "</dc:description>\r\n";
    else
        opf += "    <dc:description>Collection of documents creating using the Ravik LSX.</dc:description>\r\n";
    opf += "    <dc:language>" +
           (Given(props_, "dc:language=", &value) ? Escaped(ExportUtf8(session_, value.c_str())) : "en") +
           "</dc:language>\r\n";
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    char date[DATE_TEXT_SIZE] = "";
    WORD dateLength = 0;
    if (!ConvertTIMEDATEToISODate(&now, date, &dateLength, ISODATE_EXTENDED_ZULU)) date[0] = '\0';
    opf += std::string("    <meta property=\"dcterms:modified\">") + date + "</meta>\r\n";
    // The user's name stands in when no creator is given. If that is empty too, the element and
    // the line that refines it are both left out, since the refinement points at the element's id.
    const std::string creator = Given(props_, "dc:creator=", &value) ? ExportUtf8(session_, value.c_str())
                                                                      : ExportUtf8(session_, EPubUserName().c_str());
    if (!creator.empty()) {
        opf += "    <dc:creator id=\"author\">" + Escaped(creator) + "</dc:creator>\r\n";
        opf += "    <meta refines=\"#author\" property=\"role\" scheme=\"marc:relators\">aut</meta>\r\n";
    }
    opf += "    <dc:title>" + Escaped(Title()) + "</dc:title>\r\n";
    // This older form names the cover by its manifest id, so its content must stay equal to the id
    // "cover" given to the picture below.
    if (coverStored_) opf += "    <meta name=\"cover\" content=\"cover\"/>\r\n";
    if (Given(props_, "BookProducedBy=", &value)) {
        opf += "    <dc:contributor id=\"producer\">" + Escaped(ExportUtf8(session_, value.c_str())) +
               "</dc:contributor>\r\n";
        opf += "    <meta refines=\"#producer\" property=\"role\" scheme=\"marc:relators\">bkp</meta>\r\n";
    }
    // Taken from the first page, whether or not that page was rendered. Build returns earlier when
    // no page was rendered, so there is a first page here. Ncx writes the same value, and the two
    // must match.
    opf += "    <dc:identifier id=\"uuid_id\">" + EPubIdentifier(pages_.front().unid) + "</dc:identifier>\r\n";
    opf += "    <dc:subject>Videda Vadav content</dc:subject>\r\n";
    opf += "  </metadata>\r\n  <manifest>\r\n";

    std::string manifest, spine;
    if (coverStored_)
        manifest += "    <item href=\"" + coverHref_ + "\" id=\"cover\" media-type=\"" + MediaType(coverHref_) +
                    "\" properties=\"cover-image\"/>\r\n";
    if (!titlePage_.empty()) {
        manifest += "    <item href=\"xhtml/titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>\r\n";
        spine += "    <itemref idref=\"titlepage\"/>\r\n";
    }
    if (frontDone_) {
        manifest += "    <item href=\"xhtml/FrontPages.xhtml\" id=\"frontpages\" media-type=\"application/xhtml+xml\"" +
                    Scripted(frontScripted_) + "/>\r\n";
        spine += "    <itemref idref=\"frontpages\"/>\r\n";
    }
    if (toc_ && tocAfter_ == 0) NavigationGroup(manifest, spine);
    DWORD k = 0;
    // Keeps the navigation group from being added twice. With TOCPositionAfter=2 it goes in after
    // the second rendered page; with a value of 9 and five pages the loop never gets there, and
    // the line after it adds the group at the end.
    bool grouped = !toc_ || tocAfter_ == 0;
    for (const book_page& page : pages_) {
        if (!page.rendered) continue;
        const std::string id = "html" + std::to_string(++k);
        manifest += "    <item href=\"xhtml/" + page.unid + ".xhtml\" id=\"" + id +
                    "\" media-type=\"application/xhtml+xml\"" + Scripted(page.scripted) + "/>\r\n";
        spine += "    <itemref idref=\"" + id + "\"/>\r\n";
        if (!grouped && k == tocAfter_) {
            NavigationGroup(manifest, spine);
            grouped = true;
        }
    }
    if (!grouped) NavigationGroup(manifest, spine);
    // The navigation document must be in the manifest of an EPUB 3 book, but here it has no spine
    // reference, so it stays out of the reading order.
    if (!toc_)
        manifest += "    <item href=\"xhtml/nav.xhtml\" id=\"html_toc\" media-type=\"application/xhtml+xml\" "
                    "properties=\"nav\"/>\r\n";
    if (endDone_) {
        manifest += "    <item href=\"xhtml/EndPages.xhtml\" id=\"endpages\" media-type=\"application/xhtml+xml\"" +
                    Scripted(endScripted_) + "/>\r\n";
        spine += "    <itemref idref=\"endpages\"/>\r\n";
    }
    for (const book_icon& icon : kBookIcons)
        if (IconWanted(icon))
            manifest += std::string("    <item href=\"xhtml/icons/") + icon.file + "\" id=\"" + icon.id +
                        "\" media-type=\"" + icon.media + "\"/>\r\n";
    int a = 0;
    for (const book_attachment& file : attachments_) {
        // The file and its fallback page get linked ids, "attachment1" and "attachment1_page". The
        // file goes into the spine with linear="no", which keeps it out of the normal page
        // sequence.
        const std::string id = "attachment" + std::to_string(++a);
        // substr(5) takes off "EPUB/", because references in the package count from its own
        // folder.
        manifest += "    <item href=\"" + Href(file.entry.substr(5)) + "\" id=\"" + id + "\" media-type=\"" +
                    AttachmentType(file.entry) + "\" fallback=\"" + id + "_page\"/>\r\n";
        manifest += "    <item href=\"" + Href(file.fallback.substr(5)) + "\" id=\"" + id +
                    "_page\" media-type=\"application/xhtml+xml\"/>\r\n";
        spine += "    <itemref idref=\"" + id + "\" linear=\"no\"/>\r\n";
    }
    int n = 0;
    for (const book_image& image : images_) {
        // One number runs through both kinds, so the ids stay unique even though the prefixes
        // differ.
        ++n;
        if (image.resource) {
            const std::string name = BookImageName(image.name);
            // The folder is the slot plus one, as "db1" for slot 0. Build forms the same path when
            // it stores the resource, so a change to one needs the same change to the other.
            manifest += "    <item href=\"" + Href("xhtml/imageres/db" + std::to_string(image.slot + 1) + "/" + name) +
                        "\" id=\"imgres" + std::to_string(n) + "\" media-type=\"" + MediaType(name) + "\"/>\r\n";
        } else {
            manifest += "    <item href=\"" + Href(image.name.substr(5)) + "\" id=\"imgemb" + std::to_string(n) +
                        "\" media-type=\"" + MediaType(image.name) + "\"/>\r\n";
        }
    }
    manifest += "    <item href=\"css/stylesheet.css\" id=\"default_css\" media-type=\"text/css\"/>\r\n";
    // The spine's toc attribute names this id, which is how older reading systems find the NCX.
    manifest += "    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>\r\n";
    opf += manifest + "  </manifest>\r\n  <spine toc=\"ncx\">\r\n" + spine + "  </spine>\r\n";
    std::string guide;
    if (!titlePage_.empty())
        guide += "    <reference href=\"xhtml/titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>\r\n";
    if (frontDone_)
        guide += "    <reference href=\"xhtml/FrontPages.xhtml\" type=\"title-page\" title=\"Title page\"/>\r\n";
    if (endDone_) guide += "    <reference href=\"xhtml/EndPages.xhtml\" type=\"epigraph\" title=\"Title page\"/>\r\n";
    if (toc_) guide += "    <reference href=\"xhtml/nav.xhtml\" type=\"toc\" title=\"Table of Contents\"/>\r\n";
    /* a guide holds at least one reference, or is not written */
    if (!guide.empty()) opf += "  <guide>\r\n" + guide + "  </guide>\r\n";
    opf += "</package>\r\n";
    Add("EPUB/content.opf", opf);
}

/* The category's first text (empty: the given stand-in), with its second
 * joined as "first / second" when asked (the NCX nests the second). */
std::string CategoryText(const category_info* c, bool joined, const char* empty) {
    std::string text = Unescaped(c->category1);
    if (text.empty()) text = empty;
    if (joined && c->category2[0]) text += " / " + Unescaped(c->category2);
    return text;
}

/* The themed layout's portions. The title bars name their pictures relative
 * to the pages, as every other file a page names; spacing, padding, borders
 * and alignment are style properties (a book refuses the table attributes). */
const char kThemeFrameCategory[] =
    "<div><table style='border-spacing:0;border-collapse:collapse;'><tr style='vertical-align:top;'><td "
    "style='padding:0;width:719px;border: 1px solid #000000; background:rgb(206,225,252);'><div><span style='font-size: 140%; "
    "color: rgb(128,128,128); font-family: Arial;'><br /></span></div>\r\n";
const char kThemeFrameNavigation[] =
    "<div><table style='border-spacing:0;border-collapse: collapse; '><tr style='vertical-align:top;'><td "
    "style='padding:0;width:719px;border: 1px solid #000000; background:rgb(206,225,252);'><div><span style='font-size: 140%; "
    "color: rgb(128,128,128); font-family: Arial;'><br /></span></div>\r\n";
// The themed portions are halves of elements and balance only in the order ThemeHead, rows,
// kThemeFrameEnd. This one opens a centred block with a table and writes its first row whole;
// kThemeTitleBarStart opens the second row, and kThemeBarEnd closes both row and table.
const char kThemeTitleBarLeft[] =
    "<div style='margin-left:auto;margin-right:auto;width:94%;'><table style='border-spacing:0;'>"
    "<tr style='vertical-align:top;'><td style='padding:0;width:672px;background-image: url(icons/titlebarLeft.jpg);"
    "background-repeat:repeat-x;background-position:left top;border:0px solid #000000;'><div><span "
    "style='font-size: 140%; color: rgb(128,128,128); font-family: Arial;'><br /></span></div><div></div></td></tr>\r\n";
const char kThemeTitleBarStart[] =
    "<tr style='vertical-align:middle;'><td style='padding:0;width:672px;background-image: url(icons/GradientTitleBar.jpg);"
    "background-repeat:repeat-x;background-position:left top;border: 0px solid #000000;'><div><span "
    "style='font-size: 110%; font-family: Arial;'>  </span><span style='font-size: 110%; color: rgb(128,128,128); "
    "font-family: Arial;'>";
const char kThemeTitleBarEnd[] = "</span><span style='font-size: 110%; font-family: Arial;'> </span></div>\r\n";
const char kThemeBarEnd[] = "</td></tr>\r\n</table>\r\n</div>\r\n";
const char kThemeSpacer[] =
    "<div><span style='font-size: 80%; color: rgb(128,128,128); font-family: Arial;'><br /></span></div>\r\n";
// Leaves the cell, its div and its span open. ThemeHead closes those three after the heading,
// while the table stays open so that the list rows become further rows of it.
const char kThemeHeadingCategory[] =
    "<div style='margin-left:auto;margin-right:auto;width:94%;'><table "
    "style='border-spacing:0;border-collapse: separate;'><tr style='vertical-align:top;'><td style='padding:0;width:671px;border: 1px solid #e1e1e1; "
    "background:rgb(255,255,255);'><div><span style='font-size: 140%; font-family: Arial;'>";
const char kThemeHeadingNavigation[] =
    "<div style='margin-left:auto;margin-right:auto;width:94%;'><table "
    "style='border-spacing:0;border-collapse: separate; '><tr style='vertical-align:top;'><td style='padding:0;width:671px;border: 1px solid #e1e1e1; "
    "background:rgb(255,255,255);'><div><span style='font-size: 140%; font-family: Arial;'>";
const char kThemeHeadingRule[] =
    "<tr style='vertical-align:top;'><td style='padding:0;width:672px;border-top:1px solid #e1e1e1;border-left:none;border-right:none;"
    "border-bottom:1px solid #e1e1e1;background:rgb(206,225,252);'>&#160;</td></tr>\r\n";
const char kThemeRowStart[] =
    "<tr style='vertical-align:top;'><td style='padding:0;width:671px;border: 1px solid #e1e1e1; background:rgb(255,255,255);'><div><span "
    "style='font-size: 80%; font-family: Arial;'>";
// A complete empty row. It may stand between two rows but not inside one.
const char kThemeSeparator[] =
    "<tr style='vertical-align:top;'><td style='padding:0;width:672px;border-top:1px solid #e1e1e1;border-left:none;border-right:none;"
    "border-bottom:1px solid #e1e1e1;background:rgb(206,225,252);'></td></tr>\r\n";
// Adds a last row, then closes the heading's table with its centred block and, after a spacer, the
// cell and table of the outer frame opened at the start.
const char kThemeFrameEnd[] =
    "<tr style='vertical-align:top;'><td style='padding:0;width:672px;border-top: 1px solid #e1e1e1; border-left: none; border-right: none; "
    "border-bottom: none;background:rgb(206,225,252);'><div></div></td></tr></table></div>\r\n"
    "<div><span style='font-size:80%;color:rgb(128,128,128);font-family: Arial;'><br /></span></div>\r\n"
    "</td></tr></table></div>\r\n";

/* One themed list row: the reference and its text (both escaped). */
std::string ThemeRow(const std::string& href, const std::string& text) {
    return std::string(kThemeRowStart) + "<a href='" + href + "'>" + text + "</a> </span></div></td></tr>\r\n";
}

/* The title of the collection's first database, for the themed title bar. */
std::string collection_book::DatabaseTitle() const {
    char info[NSF_INFO_SIZE] = "", title[NSF_INFO_SIZE] = "";
    // A first database that is not open, or whose information cannot be read, gives an empty text,
    // and the title bar is drawn without a name.
    if (!c_->db_handles[0] || NSFDbInfoGet(c_->db_handles[0], info) != kOK) return std::string();
    NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title - 1);
    return Escaped(ExportUtf8(session_, title));
}

// heading goes in as it is, so the caller must have escaped it; DatabaseTitle escapes its own
// text.
std::string collection_book::ThemeHead(bool navigation, const std::string& heading) const {
    std::string head = navigation ? kThemeFrameNavigation : kThemeFrameCategory;
    head += kThemeTitleBarLeft;
    head += kThemeTitleBarStart + DatabaseTitle() + kThemeTitleBarEnd;
    head += kThemeBarEnd;
    head += kThemeSpacer;
    head += navigation ? kThemeHeadingNavigation : kThemeHeadingCategory;
    head += heading + "</span></div></td></tr>\r\n";
    head += kThemeHeadingRule;
    return head;
}

// Looks the page up by UNID rather than by entry, because a document listed under several
// categories has a single page. Null means no page or one that was not rendered, and the caller
// then writes no link.
const book_page* collection_book::PageOf(const orvek_collection* e) const {
    const std::string unid = EPubUnidText(ORIGINATORID{e->link.Note.File, e->link.Note.Note, {}, {}});
    for (const book_page& p : pages_)
        if (p.unid == unid) return p.rendered ? &p : nullptr;
    return nullptr;
}

void collection_book::CategoryPages() {
    int n = 0;
    for (const category_info* c : categories_) {
        ++n;
        const std::string text = ListText(ExportUtf8(session_, CategoryText(c, true, "[n/a]").c_str()));
        std::string page = "<?xml version='1.0' encoding='utf-8'?>\r\n";
        if (themed_) {
            page += std::string("<html xmlns=\"") + kXhtmlNs + "\" xml:lang=\"en\">\r\n<head>\r\n";
            page += "<title>TOC - " + text + "</title>\r\n</head>\r\n<body>\r\n";
            page += ThemeHead(false, "Contents - " + text);
        } else {
            page += std::string("<html xmlns=\"") + kXhtmlNs + "\" xmlns:epub=\"" + kOpsNs +
                    "\" xml:lang=\"en\" lang=\"en\">\r\n<head>\r\n";
            page += "<title>TOC - " + text + "</title>\r\n</head>\r\n<body>\r\n";
            page += "<nav epub:type=\"toc\" id=\"toc\">\r\n<h2>Contents - " + text + "</h2>\r\n<ol>\r\n";
        }
        // The first pass writes the category's own documents, the second those added as targets of
        // links, so the links come last whatever their place in the chain.
        for (int pass = 0; pass < 2; pass++) {
            for (const orvek_collection* e = c->first_entry; e; e = e->annotation ? e->annotation->next_in_category : nullptr) {
                const bool link = e->annotation && e->annotation->linked_from;
                if (link != (pass == 1)) continue;
                const book_page* listed = PageOf(e);
                if (!listed) continue;
                std::string label;
                if (link)
                    label = "Link: ";
                else
                    for (WORD l = 0; l < e->indent_level; l++) label += "&#160;&#160;&#160;";
                if (!themed_) {
                    page += "<li style=\"padding-bottom:8px;list-style-type:none;\"><a href=\"" + listed->unid +
                            ".xhtml\">" + label + ListText(listed->title) + "</a></li>\r\n";
                    continue;
                }
                page += ThemeRow(listed->unid + ".xhtml", label + ListText(listed->title));
                const orvek_collection* next = e->annotation ? e->annotation->next_in_category : nullptr;
                // No separator is drawn when the next entry of the category is deeper, so a parent
                // and the entry below it stay together.
                if (next && next->indent_level <= e->indent_level) page += kThemeSeparator;
            }
        }
        page += themed_ ? kThemeFrameEnd : "</ol>\r\n</nav>\r\n";
        page += "</body>\r\n</html>\r\n";
        Add("EPUB/xhtml/toc" + std::to_string(n) + ".xhtml", page);
    }
}

/* The navigation list as the reading system takes it: the category pages,
 * or the documents nested by level. */
std::string collection_book::NavigationList() const {
    // The text returned is one complete list that its callers place inside a nav element.
    std::string list = "<ol>\r\n";
    if (CategoryPagesWritten()) {
        int n = 0;
        for (const category_info* c : categories_)
            list += "<li style=\"padding-bottom:8px;list-style-type:none;\"><a href=\"toc" + std::to_string(++n) +
                    ".xhtml\">" + ListText(ExportUtf8(session_, CategoryText(c, true, "[n/a]").c_str())) +
                    "</a></li>\r\n";
        return list + "</ol>\r\n";
    }
    /* Nested lists by level: one list per level below the first
     * document's, opened inside the item before it. */
    const WORD base = pages_.empty() ? 0 : pages_.front().level;
    int depth = 0;
    bool open = false;
    for (const book_page& p : pages_) {
        if (p.link || !Listed(p)) continue;
        // Levels count from the first page's level, and a page above that level is treated as
        // level 0. From here to the end of the step, open says that an item has been started and
        // is still unclosed, so a deeper list can go inside it.
        int level = p.level > base ? int(p.level - base) : 0;
        // A nested list must sit inside an item, so the list deepens by one level at a time: after
        // a page at level 0, one at level 3 is placed at 1. The first page has no item to nest in
        // and goes at the current depth.
        if (level > depth + 1 || !open) level = open ? depth + 1 : depth;
        if (level == depth && open) list += "</li>\r\n";
        while (level > depth) {
            list += "<ol>\r\n";
            depth++;
        }
        // Going up one level closes three things: the last item, its list and the item that held
        // the list. For levels 0, 1, 1, 0 the fourth page closes all three and then starts a new
        // item in the outer list.
        while (level < depth) {
            list += "</li>\r\n</ol>\r\n";
            depth--;
            list += "</li>\r\n";
        }
        list += std::string(size_t(level) * 3, ' ') + "<li><a href=\"" + p.unid + ".xhtml\">" + ListText(p.title) +
                "</a>";
        open = true;
    }
    if (open) list += "</li>\r\n";
    // Closes in the same order as above for each level still open when the pages run out.
    for (; depth > 0; depth--) list += "</ol>\r\n</li>\r\n";
    // A list in a navigation document may not be empty, so when no page is listed it gets one item
    // that points at the page itself.
    if (!open) list += "<li><a href=\"nav.xhtml\">" + TocTitle() + "</a></li>\r\n";
    return list + "</ol>\r\n";
}

/* The themed rows: one per category page, or one per listed document
 * indented by its level. */
std::string collection_book::ThemeRows() const {
    std::string rows;
    // No test of toc_ is needed: Build turns the theme off when there is no contents page, so the
    // category pages named here are written.
    if (!categories_.empty()) {
        int n = 0;
        for (const category_info* c : categories_) {
            rows += ThemeRow("toc" + std::to_string(++n) + ".xhtml",
                             ListText(ExportUtf8(session_, CategoryText(c, true, "[n/a]").c_str())));
            rows += kThemeSeparator;
        }
        return rows;
    }
    // Gathered first so that the separator test below compares neighbours that are both shown,
    // without pages left out by level or as links.
    std::vector<const book_page*> listed;
    for (const book_page& p : pages_)
        if (!p.link && Listed(p)) listed.push_back(&p);
    for (size_t i = 0; i < listed.size(); i++) {
        std::string indent;
        // Counts the page's own level in the view, not its distance from the first page as
        // NavigationList does.
        for (WORD l = 0; l < listed[i]->level; l++) indent += "&#160;&#160;&#160;";
        rows += kThemeRowStart + indent + "<a href='" + listed[i]->unid + ".xhtml'>" + ListText(listed[i]->title) +
                "</a> </span></div></td></tr>\r\n";
        if (i + 1 < listed.size() && listed[i + 1]->level <= listed[i]->level) rows += kThemeSeparator;
    }
    return rows;
}

void collection_book::NavigationPage() {
    std::string page = "<?xml version='1.0' encoding='utf-8'?>\r\n";
    page += std::string("<html xmlns=\"") + kXhtmlNs + "\" xmlns:epub=\"" + kOpsNs +
            "\" xml:lang=\"en\" lang=\"en\">\r\n<head>\r\n";
    if (!toc_) {
        /* A book without a contents page still has its navigation document
         * (every EPUB 3 book does), out of the reading order: the
         * documents' list, under the book's title. */
        page += "<title>" + Escaped(Title()) + "</title>\r\n</head>\r\n<body>\r\n";
        page += "<nav epub:type=\"toc\" id=\"toc\">\r\n<h1>" + Escaped(Title()) + "</h1>\r\n" + NavigationList();
        page += "</nav>\r\n</body>\r\n</html>\r\n";
        Add("EPUB/xhtml/nav.xhtml", page);
        return;
    }
    page += categories_.empty() ? "<title>EPub File Generated By Ravik</title>\r\n"
                                : "<title>EPub File Generated By Ravik LSX</title>\r\n";
    page += "</head>\r\n";
    const std::string tocTitle = TocTitle();
    if (themed_) {
        /* the tables are what a reader sees; the reading system's own list
         * is kept out of view */
        page += "<body>\r\n" + ThemeHead(true, tocTitle) + ThemeRows() + kThemeFrameEnd;
        page += "<nav epub:type=\"toc\" id=\"toc\" hidden=\"hidden\">\r\n" + NavigationList();
    } else if (!categories_.empty()) {
        page += "<body style=\"font-size: 100%; font-family: Arial;\">\r\n";
        // The fixed heading below already says "Table of Contents", so the title is added above it
        // only when the caller chose a different one.
        if (tocTitle != "Table of Contents") page += "<h1>" + tocTitle + "</h1>\r\n";
        page += "<nav epub:type=\"toc\" id=\"toc\">\r\n<h2>Table of Contents</h2>\r\n" + NavigationList();
    } else {
        page += "<body>\r\n<h1>" + tocTitle + "</h1>\r\n<nav epub:type=\"toc\" id=\"toc\">\r\n" + NavigationList();
    }
    page += "</nav>\r\n</body>\r\n</html>\r\n";
    Add("EPUB/xhtml/nav.xhtml", page);
}

// Writes nested points using a stack of the levels still open. Documents come in the first pass,
// link targets in the second; each pass closes all its points, so a link is never nested under a
// document.
void collection_book::NcxDocuments(std::string& out, int* point) const {
    const WORD base = pages_.empty() ? 0 : pages_.front().level;
    for (int pass = 0; pass < 2; pass++) {
        std::vector<WORD> open;
        for (const book_page& p : pages_) {
            if (p.link != (pass == 1) || !Listed(p)) continue;
            const WORD level = p.level > base ? WORD(p.level - base) : 0;
            // Closes each open point that is not above the new page. For levels 0, 3, 1 the page
            // at 3 nests straight under 0; the page at 1 then closes 3 and also nests under 0.
            // Unlike in NavigationList, a gap in levels needs no adjusting here.
            while (!open.empty() && open.back() >= level) {
                out += std::string((open.size() + 1) * 2, ' ') + "</navPoint>\r\n";
                open.pop_back();
            }
            const size_t indent = (open.size() + 2) * 2;
            // The count continues from the caller's, so a contents point that took 1 is followed
            // by 2. It serves as id and reading place alike, since each page is the target of one
            // point.
            const std::string n = std::to_string(++*point);
            out += std::string(indent, ' ') + "<navPoint id=\"rlsx-" + n + "\" playOrder=\"" + n + "\">\r\n";
            out += std::string(indent + 2, ' ') + "<navLabel>\r\n";
            out += std::string(indent + 4, ' ') + "<text>" + (p.link ? "Link: " : "") + ListText(p.title) + "</text>\r\n";
            out += std::string(indent + 2, ' ') + "</navLabel>\r\n";
            out += std::string(indent + 2, ' ') + "<content src=\"xhtml/" + p.unid + ".xhtml\"/>\r\n";
            if (open.size() < kMaxStackLevels)
                open.push_back(level);
            else
                out += std::string(indent, ' ') + "</navPoint>\r\n";
        }
        while (!open.empty()) {
            out += std::string((open.size() + 1) * 2, ' ') + "</navPoint>\r\n";
            open.pop_back();
        }
    }
}

void collection_book::Ncx() {
    std::string ncx = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ncx xmlns=\"") + kNcxNs +
                      "\" version=\"2005-1\" xml:lang=\"en\">\r\n  <head>\r\n";
    // Must equal the package's identifier, which Package builds from the same page.
    ncx += "    <meta content=\"" + EPubIdentifier(pages_.front().unid) + "\" name=\"dtb:uid\"/>\r\n";
    ncx += "    <meta content=\"2\" name=\"dtb:depth\"/>\r\n";
    ncx += "    <meta content=\"Ravik LSX\" name=\"dtb:generator\"/>\r\n";
    ncx += "    <meta content=\"0\" name=\"dtb:totalPageCount\"/>\r\n";
    ncx += "    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>\r\n  </head>\r\n";
    std::string docTitle, value;
    if (Given(props_, "dc:title=", &value))
        docTitle = ExportUtf8(session_, value.c_str());
    else if (c_->Count == 1 && !pages_.empty())
        docTitle = pages_.front().title;
    // The file name is not used here as it is in Title: several entries without a dc:title give
    // "Untitled collection" as the NCX title.
    if (docTitle.empty()) docTitle = "Untitled collection";
    ncx += "  <docTitle>\r\n    <text>" + ListText(docTitle) + "</text>\r\n  </docTitle>\r\n  <navMap>\r\n";
    /* Points that name the same page share its place in the reading order
     * (a book refuses two places for one target): a second category text's
     * point takes its first's. */
    int point = 0, play = 0;
    // Starts a point and leaves it open; the caller adds the target and the closing tag. With a
    // contents page and a first category of two texts, the contents take id 1 and place 1, the
    // category id 2 and place 2, and its nested point id 3 but place 2 again. The next category
    // gets id 4 and place 3.
    auto open = [&](const std::string& label, bool samePage = false) {
        const std::string n = std::to_string(++point);
        if (!samePage) ++play;
        ncx += "    <navPoint id=\"rlsx-" + n + "\" playOrder=\"" + std::to_string(play) +
               "\">\r\n      <navLabel>\r\n        <text>" + label + "</text>\r\n      </navLabel>\r\n";
    };
    if (toc_) {
        open(TocTitle());
        ncx += "      <content src=\"xhtml/nav.xhtml\"/>\r\n    </navPoint>\r\n";
    }
    if (toc_ && !categories_.empty()) {
        int n = 0;
        for (const category_info* c : categories_) {
            const std::string src = "xhtml/toc" + std::to_string(++n) + ".xhtml";
            open(ListText(ExportUtf8(session_, CategoryText(c, false, "n/a").c_str())));
            ncx += "      <content src=\"" + src + "\"/>\r\n";
            if (c->category2[0]) {
                open(ListText(ExportUtf8(session_, Unescaped(c->category2).c_str())), true);
                ncx += "      <content src=\"" + src + "\"/>\r\n    </navPoint>\r\n";
            }
            ncx += "    </navPoint>\r\n";
        }
    } else {
        // Only point is passed on. At most the contents point has been written by now, so ids and
        // reading places are still in step.
        NcxDocuments(ncx, &point);
    }
    ncx += "  </navMap>\r\n</ncx>\r\n";
    Add("EPUB/toc.ncx", ncx);
}

// Runs the steps in an order that matters: options, titles, the cover check, then the pages, then
// the files that describe them. Success alone does not mean there is a book, so callers must also
// test for an empty one.
STATUS collection_book::Build(std::string* book) {
    book->clear();
    c_->last_error = 0; /* a new run */
    c_->error_class = 0;
    ReadOptions();
    /* titles and categories a caller computed are kept as they are */
    auto titled = [](const orvek_collection* e) { return e && e->annotation && e->annotation->title[0]; };
    // The collection is sorted here only when neither its first nor its last entry has a title
    // yet. The errors are saved around the call so that its outcome is not reported as the book's.
    if (!titled(c_->first_entry) && !titled(c_->last_entry)) {
        const WORD error = c_->last_error, errorClass = c_->error_class;
        c_->SortCollection(nullptr, nullptr, nullptr, props_.c_str());
        c_->last_error = error; /* its result is not the book's */
        c_->error_class = errorClass;
    }
    // With IncludeTOC=5 a collection of four entries gets no contents page and one of five does.
    // The theme and the icon depend on the result, so they are settled after this line.
    if (toc_ && threshold_ > c_->Count) toc_ = false;
    themed_ = themed_ && toc_;
    threadmap_ = threadmap_ && toc_;
    if (!CoverAllowed()) return kNotFound;
    orvek_collection* first = c_->first_entry;
    if (!first || !c_->GetAvailableDatabase(&first->link.File, 1) || !c_->db_handles[c_->current_slot]) return kOK;
    if (OrvekStartZip(&zip_, 0, nullptr) != 0) return kNoMemory;
    // The EPUB container format wants this entry first and uncompressed, so that a reader can
    // recognise the file from its opening bytes. Nothing may be added before it.
    Add("mimetype", "application/epub+zip", true);

    SidePage(front_, "EPUB/xhtml/FrontPages.xhtml", &frontDone_, &frontScripted_);
    SidePage(end_, "EPUB/xhtml/EndPages.xhtml", &endDone_, &endScripted_);
    // Document raises this count for the progress messages, so it starts again with each run.
    c_->EntriesProcessed = 0;
    Collect();
    bool any = false;
    for (const book_page& p : pages_) any = any || p.rendered;
    if (!any) {
        Post("RAVIK: No document could be rendered to EPUB; no EPUB file written", kNotFound);
        c_->last_error = kNotFound;
        c_->error_class = kClassExport;
        return kNotFound;
    }
    for (const category_info* cat = c_->first_category; cat; cat = cat->next) categories_.push_back(cat);
    if (toc_ && !categories_.empty()) {
        /* a category none of whose documents has a page is left out */
        std::vector<const category_info*> kept;
        // The filter runs after all pages are rendered and before any number is given out, so
        // "toc1", "toc2" and so on have no gaps and each category page has at least one entry.
        for (const category_info* cat : categories_) {
            bool rendered = false;
            for (const orvek_collection* e = cat->first_entry; e && !rendered;
                 e = e->annotation ? e->annotation->next_in_category : nullptr) {
                const std::string unid = EPubUnidText(ORIGINATORID{e->link.Note.File, e->link.Note.Note, {}, {}});
                for (const book_page& p : pages_) rendered = rendered || (p.unid == unid && p.rendered);
            }
            if (rendered) kept.push_back(cat);
        }
        categories_ = kept;
    }

    // Cover comes first because the title page and the package both ask whether it was stored.
    Cover();
    Container();
    TitlePage();
    Package();
    if (toc_) CategoryPages();
    NavigationPage();
    for (const book_icon& icon : kBookIcons)
        if (IconWanted(icon)) {
            const std::string& bytes = BookIconBytes(icon);
            OrvekAddToZipFile(&zip_, (std::string(kPages) + "icons/" + icon.file).c_str(), bytes.data(),
                              (DWORD)bytes.size(), TRUE, TRUE, FALSE);
        }
    for (const book_image& image : images_) {
        if (!image.resource || image.slot >= COLLECTION_SLOTS || !c_->db_paths[image.slot]) continue;
        const std::string name = BookImageName(image.name);
        const std::string entry = "EPUB/xhtml/imageres/db" + std::to_string(image.slot + 1) + "/" + name;
        // The package has already listed this entry, so when the resource cannot be read an empty
        // file is stored under its name and the reference still finds something.
        if (OrvekAddImageResourceToZipFile(session_, &zip_, entry.c_str(), c_->server_names[image.slot],
                                           c_->db_paths[image.slot], image.name.c_str()) != 0)
            OrvekAddToZipFile(&zip_, entry.c_str(), "", 0, FALSE, TRUE, FALSE);
    }
    Ncx();
    // The archive is complete only once it has been stopped, so the buffer is read after this
    // call.
    const int stopped = OrvekStopZip(&zip_);
    if (stopped != 0 || !zip_.buffer || !zip_.data_length) {
        c_->last_error = kNoMemory;
        c_->error_class = kClassExport;
        return kNoMemory;
    }
    // Copies the bytes out, because the buffer belongs to zip_ and goes away with this object.
    book->assign(zip_.buffer, zip_.data_length);
    return kOK;
}

/* A handle number read from the options; 0 when absent. */
unsigned long HandleOption(const std::string& props, const char* key) {
    std::string value;
    // Text that is not a number also gives 0, which the caller takes as no handle named.
    return Given(props, key, &value) ? strtoul(value.c_str(), nullptr, 10) : 0;
}

}  // namespace

// collection must not be null here; ExportCollectionToEPub tests it before calling.
BOOL EPubExtensionAccepted(OrvekCollection* collection, const char* fileName) {
    return collection->ArchiveExtensionAccepted(fileName, kRefused, kBadExtension);
}

std::string EPubExtensionRefusal(const char* fileName) { return ExtensionRefusal(fileName, kRefused, kBadExtension); }

// Hands the finished book back in *book and attaches it to nothing. kOK with an empty book means
// the first document's database could not be reached.
STATUS BuildCollectionEPub(OrvekCollection* collection, const char* fileName, const char* properties,
                           WORD propertiesLength, ChunkQueryLinkDataCallback queryLinkData, OrvekRTItem* front,
                           OrvekRTItem* end, std::string* book) {
    if (!collection || !collection->session || !book) return kBadArgument;
    if (!properties) properties = "";
    // A length of 0 means the text runs to its terminator. Any other length is an upper limit, and
    // a terminator found earlier ends the text sooner.
    const std::string props(properties, propertiesLength ? strnlen(properties, propertiesLength) : strlen(properties));
    STATUS status;
    {
        collection_book run(collection, fileName, props, queryLinkData, front, end);
        status = run.Build(book);
    }
    /* The archive and the run's lists are given back first: the trim
     * then releases the blocks the book took, not only those before. */
    collection->CloseAllDatabases();
    OrvekFreeUpExcess(collection->session, TRUE, 4096);
    return status;
}

// Builds the book and attaches it to the note named in the options. The outcome of the build is
// left in the collection's last_error, since there is no return value.
void SaveCollectionAsEPubInternal(OrvekCollection* collection, const char* fileName, const char* properties,
                                  WORD propertiesLength, ChunkQueryLinkDataCallback queryLinkData, OrvekRTItem* front,
                                  OrvekRTItem* end) {
    if (!collection || !collection->session) return;
    if (!properties) properties = "";
    const std::string props(properties, propertiesLength ? strnlen(properties, propertiesLength) : strlen(properties));
    std::string book;
    collection_book run(collection, fileName, props, queryLinkData, front, end);
    const STATUS status = run.Build(&book);
    /* Handles only as this collection holds them: a number from the
     * caller's text is never used as a handle it does not name. */
    const unsigned long dbNumber = HandleOption(props, "AttachDBHandle=");
    const unsigned long noteNumber = HandleOption(props, "AttachNoteHandle=");
    DBHANDLE db = NULLHANDLE;
    // A number of 0 means no database was named, and the loop is not entered. Otherwise db is
    // taken from the collection's own table, not from the number in the text.
    for (WORD slot = 0; dbNumber && slot < COLLECTION_MAX_DATABASES; ++slot)
        if (collection->db_handles[slot] && (unsigned long)collection->db_handles[slot] == dbNumber)
            db = collection->db_handles[slot];
    NOTEHANDLE note = NULLHANDLE;
    if (db && noteNumber) {
        DBHANDLE noteDb = NULLHANDLE;
        NSFNoteGetInfo((NOTEHANDLE)noteNumber, _NOTE_DB, &noteDb);
        // The note is accepted only when it belongs to the database just matched.
        if (noteDb == db) note = (NOTEHANDLE)noteNumber;
    }
    // The book must have been built, must not be empty and must have a note to go to. A failure to
    // attach it is written to the log, and last_error keeps the result of the build.
    if (status == kOK && !book.empty() && note) {
        zipstorage store(collection->session);
        const char* name = fileName && *fileName ? fileName : kDefaultName;
        const char* slash = strrchr(name, '/');
        if (ReadZipFileFromBuffer(&store, book.data(), DWORD(book.size())) != kOK ||
            SaveZipFileToAttachment(&store, db, note, slash ? slash + 1 : name) != kOK)
            AddInLogMessageText("%s: failed to attach EPUB file '%s' with length %ld", 0,
                                collection->session->product_name, LoggedText(name).c_str(),
                                (long)book.size());
    }
    // Must follow the attachment, which still needs the database handle.
    collection->CloseAllDatabases();
    OrvekFreeUpExcess(collection->session, TRUE, 4096);
}

WORD ExportCollectionToEPub(OrvekCollection* collection, const char* fileName, char* properties) {
    if (!collection) return kBadArgument;
    if (!EPubExtensionAccepted(collection, fileName)) return collection->last_error;
    // The length of 0 has the options read up to their terminator. This way in has no link
    // callback and no front or end page.
    SaveCollectionAsEPubInternal(collection, fileName, properties, 0, nullptr, nullptr, nullptr);
    return collection->last_error;
}

// Href and MediaType have internal linkage; these two wrappers make the same rules available to
// other source files.
std::string EPubHref(const std::string& path) { return Href(path); }
std::string EPubMediaType(const std::string& name) { return MediaType(name); }
