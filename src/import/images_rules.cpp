/* The image source's rule chain: the first rule whose condition holds
 * decides between image bytes (zip entries, data URLs, MIME parts), files
 * (server and base folder), image resources, attachments of notes, copies
 * of graphics already in rich text and storage links. */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <vadav/env.h>
#include <vadav/paths.h>

#include "attach/base64.h"
#include "attach/zip.h"
#include "records/chunkproc.h"
#include "import/images.h"
#include "import/css.h"
#include "import/queries.h"
#include "import/styles.h"
#include "import/walk.h"
#include "attach/graphics.h"
#include "records/images.h"
#include "records/recprops.h"
#include "session/design.h"
#include "session/props.h"
#include "session/session.h"

namespace {

bool Has(const std::string& text, const char* part) { return stristr(text.c_str(), part) != nullptr; }
// A text shorter than the start doesn't match, since the comparison ends at its terminator.
bool Begins(const std::string& text, const char* start) {
    return strncasecmp(text.c_str(), start, strlen(start)) == 0;
}
bool Given(const char* text) { return text && *text; }

void Trace(const char* line) {
    if (debug_level.load() >= 3) AddInLogMessageText("%s", 0, line);
}

/* The type a name or content type names: 1 GIF, 2 JPEG, 3 PNG, 0 none. */
WORD TypeOfName(const std::string& name) {
    // The ending may stand anywhere, so "a.png?x=1" gives 3. If several occur, the first test
    // wins: a name with both ".gif" and ".png" counts as GIF.
    if (Has(name, ".gif")) return 1;
    if (Has(name, ".jpeg") || Has(name, ".jpg")) return 2;
    if (Has(name, ".png")) return 3;
    return 0;
}

/* The type the bytes begin with, for names that do not say. */
WORD TypeOfBytes(const BYTE* data, DWORD length) {
    // Each length test comes before its comparison, so short data is not read past its end. "GIF8"
    // covers both GIF87a and GIF89a.
    if (length >= 4 && memcmp(data, "GIF8", 4) == 0) return 1;
    if (length >= 2 && data[0] == 0xFF && data[1] == 0xD8) return 2;
    if (length >= 8 && memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return 3;
    return 0;
}

// A type given by the caller is taken as it is; the bytes are looked at only when it is 0. Data of
// no known type is logged and returns kOK, so one bad image doesn't stop the import.
STATUS EmitBytesOfUnsureType(chunkproc_info* state, HTMLImportContext* context, const image_element& image,
                             const BYTE* data, DWORD length, WORD type) {
    if (!type) type = TypeOfBytes(data, length);
    if (!type) {
        AddInLogMessageText("HTML import: image '%.200s' is no GIF, JPEG or PNG image; left out", 0,
                            image.src.c_str());
        return kOK;
    }
    return EmitImageBytes(state, context, image, data, length, type);
}

/* Rule 1: an entry of the zip archive being imported. */
bool ZipRule(chunkproc_info* state, HTMLImportContext* context, const image_element& image, STATUS* status) {
    zipstorage* store = context->session && context->session->internal ? context->session->internal->zip_store : nullptr;
    // Web addresses skip the archive lookup and go on to the later rules, as does everything when
    // no archive is being imported.
    if (!store || Begins(image.src, "http:") || Begins(image.src, "https:")) return false;
    std::vector<char> path(image.src.begin(), image.src.end());
    path.push_back(0);
    zip_item_storage* item = OrvekFindMatchingZipItem(store, path.data(), 1);
    // An image that isn't in the archive is left to the later rules. Once an entry is found the
    // rule has decided, even if it yields no data and nothing is written.
    if (!item) return false;
    // Must come before GetBData, which hands out the entry's unpacked bytes.
    OrvekUnzipFile(store, item, 1, 1);
    const BYTE* data = reinterpret_cast<const BYTE*>(zip_item_storage::GetBData(item));
    *status = data ? EmitBytesOfUnsureType(state, context, image, data, item->size1, TypeOfName(image.src)) : kOK;
    return true;
}

/* Rule 2: "data:image/<type>;base64,<text>". */
STATUS DataURL(chunkproc_info* state, HTMLImportContext* context, const image_element& image) {
    const char* src = image.src.c_str();
    const char* kind = stristr(src, "image/");
    // The comma is searched from "image/" on, because the encoded text starts right after it.
    const char* comma = kind ? strchr(kind, ',') : nullptr;
    if (!comma || !comma[1]) return kOK;
    kind += 6;
    // Stays 0 for other kinds, such as "image/webp"; the decoded bytes then decide the type.
    WORD type = 0;
    if (strncasecmp(kind, "gif", 3) == 0) type = 1;
    else if (strncasecmp(kind, "jpeg", 4) == 0 || strncasecmp(kind, "jpg", 3) == 0) type = 2;
    else if (strncasecmp(kind, "png", 3) == 0) type = 3;
    const char* text = comma + 1;
    const DWORD length = (DWORD)strlen(text);
    // Four characters decode to at most three bytes, and the extra 3 cover an incomplete last
    // group. A text of 10 characters gets 10 / 4 * 3 + 3 = 9 bytes and needs at most 7.
    std::vector<BYTE> buffer((size_t)length / 4 * 3 + 3);
    const DWORD decoded = B64ToBinaryL(text, buffer.data(), length);
    if (!decoded) return kOK;
    return EmitBytesOfUnsureType(state, context, image, buffer.data(), decoded, type);
}

/* Form D: a reference to a named image resource. */
STATUS EmitResource(chunkproc_info* state, HTMLImportContext* context, image_element& image, const std::string& name,
                    const char* props) {
    // Without props of its own, the reference uses the context's replica text. The rules that read
    // a replica ID out of the image pass their own.
    return GenerateResource(CDRESOURCE_TYPE_NAMEDELEMENT, CDRESOURCE_CLASS_IMAGE, name.c_str(),
                            props ? props : context->replica_text, 0, state, image.width, image.height,
                            image.alt, image.alignment.empty() ? nullptr : image.alignment.c_str(),
                            image.hspace, image.vspace, image.border_text);
}

/* A resource name without its URL command ("?..." or "!..."). */
std::string ResourceName(const std::string& text) {
    // Cuts at the last of these characters, so "a!b.gif?OpenImageResource" gives "a!b.gif" and a
    // "!" inside the name survives.
    const size_t cut = text.find_last_of("?!");
    return cut == std::string::npos ? text : text.substr(0, cut);
}

// Looks the name up without its URL command and, when found, may fill in the image's size. Callers
// put this call last in their conditions, so the size changes only for an image that is then
// written as a resource. Without an open resource database or with an empty name the answer is
// false.
bool ResourceExists(HTMLImportContext* context, image_element& image, const std::string& name) {
    if (!context->resource_db_handle || name.empty()) return false;
    NOTEID id = 0;
    if (!ImageResourceExists(context->session, context->resource_db_handle, ResourceName(name).c_str(), &id))
        return false;
    // One missing dimension is enough to read both from the resource.
    if (image.width == 0 || image.height == 0)
        ReadImageResourceSize(context->session, context->resource_db_handle, id, &image.width, &image.height);
    return true;
}

// Only a direct child of the "a" element counts; an image inside another element within the link
// does not.
bool InLink(HTMLImportContext* context, const image_element& image) {
    Node* parent = image.node->parent;
    return context->link_open && parent && parent->element && strcasecmp(parent->element, "a") == 0;
}

/* Rules 3 to 10: link icons and image resources; *status is the form's. */
bool ResourceRules(chunkproc_info* state, HTMLImportContext* context, image_element& image, STATUS* status) {
    const std::string& src = image.src;
    static const char* const kLinkIcons[] = {"icons/doclink.gif", "icons/viewlink.gif", "icons/dblink.gif",
                                             "icons/textlink.gif", "cid:_a_doclink", "cid:_a_viewlink",
                                             "cid:_a_dblink", "cid:_a_textlink"};
    const bool inLink = InLink(context, image);
    if (inLink)
        for (const char* icon : kLinkIcons)
            if (Has(src, icon)) {
                // Returns true with status left as the caller set it, so the icon is dropped and
                // no later rule sees it.
                Trace("Inside first condition");
                return true;
            }
    if (inLink && Has(src, "/icons/fileatt.gif") && context->resolve_local_resources &&
        ResourceExists(context, image, "icons/fileatt.gif")) {
        Trace("Inside second condition");
        *status = EmitResource(state, context, image, "icons/fileatt.gif", nullptr);
        return true;
    }
    // Both icon addresses end up as the same resource, "icons/fileattsm.gif".
    if (inLink && (Has(src, "/icons/fileattsm.gif") || Has(src, "/icons/vwicn005.gif")) &&
        context->resolve_local_resources && ResourceExists(context, image, "icons/fileattsm.gif")) {
        Trace("Inside third condition");
        *status = EmitResource(state, context, image, "icons/fileattsm.gif", nullptr);
        return true;
    }
    if (context->resource_db_handle && Given(context->resource_db)) {
        const char* at = stristr(src.c_str(), context->resource_db);
        // The + 1 skips the separator after the database's name. With "res" and
        // "/res/logo.gif?Open", the match is at 1 and from is 1 + 3 + 1 = 5, so the name looked up
        // is "logo.gif". Without a match from is 0, and the test of at below stops the rule.
        const size_t from = at ? size_t(at - src.c_str()) + strlen(context->resource_db) + 1 : 0;
        if (at && from < src.size() && ResourceExists(context, image, src.substr(from))) {
            Trace("Inside third and a half condition");
            *status = EmitResource(state, context, image, ResourceName(src.substr(from)), nullptr);
            return true;
        }
    }
    if (context->resolve_local_resources && Given(context->resource_prefix)) {
        const char* at = stristr(src.c_str(), context->resource_prefix);
        if (at) {
            // Two names are tried: the text starting one character into the prefix, then the text
            // after it. With prefix "/icons/" and "/app/icons/a.gif", p is 4 and after is 11, so
            // "icons/a.gif" comes before "a.gif".
            const size_t p = size_t(at - src.c_str());
            const size_t after = p + strlen(context->resource_prefix);
            std::string name;
            if (p + 1 < src.size() && ResourceExists(context, image, src.substr(p + 1)))
                name = src.substr(p + 1);
            else if (after < src.size() && ResourceExists(context, image, src.substr(after)))
                name = src.substr(after);
            // When neither name exists, the image goes on to the next rules.
            if (!name.empty()) {
                Trace("Inside fourth condition");
                *status = EmitResource(state, context, image, ResourceName(name), nullptr);
                return true;
            }
        }
    }
    const size_t base = strlen(context->base_path);
    // Takes "/" + base path + "/" + name, and the second character keeps "//host" addresses out.
    // With base "app" and "/app/logo.gif?OpenImageResource", the name starts at 3 + 2 = 5. The
    // size tests come before the reads at those positions.
    if (context->resolve_local_resources && src.size() > 1 && src[0] == '/' && src[1] != '/' &&
        Has(src, "OpenImageResource") && base && strncasecmp(src.c_str() + 1, context->base_path, base) == 0 &&
        src.size() > base + 1 && src[base + 1] == '/' && ResourceExists(context, image, src.substr(base + 2))) {
        Trace("Inside fifth condition");
        *status = EmitResource(state, context, image, ResourceName(src.substr(base + 2)), nullptr);
        return true;
    }
    // The replica ID is the 16 characters from position 3, and the name starts at 24. The size
    // test makes sure both are there. No lookup is made, because the reference names its database
    // by replica ID rather than using the open resource database.
    if (src.compare(0, 3, "/__") == 0 && Has(src, "OpenImageResource") && src.size() > 24) {
        Trace("Inside fifth plus condition");
        char props[40];
        snprintf(props, sizeof props, "ReplicaID='%.16s'", src.c_str() + 3);
        *status = EmitResource(state, context, image, ResourceName(src.substr(24)), props);
        return true;
    }
    // Here the alternate text carries the reference: it must begin with everything after "cid:" in
    // the source and also contain " from __" followed by the replica ID.
    if (context->editor_mode && Given(image.alt) && src.size() > 4 && src.compare(0, 4, "cid:") == 0 &&
        strncmp(image.alt, src.c_str() + 4, src.size() - 4) == 0) {
        const char* from = strstr(image.alt, " from __");
        if (from && strlen(from + 8) > 19) {
            char props[40];
            snprintf(props, sizeof props, "ReplicaID='%.16s'", from + 8);
            // Cleared so that the reference is not also written as the image's alternate text.
            image.alt = nullptr;
            *status = EmitResource(state, context, image, src.substr(4), props);
            return true;
        }
    }
    return false;
}

/* Rule 11: the editor's own images, read below the program directory's
 * data/videda/html folder only. */
STATUS ServerFile(chunkproc_info* state, HTMLImportContext* context, const image_element& image) {
    char directory[MAXPATH] = "";
    OSGetExecutableDirectory(directory);
    // Falls back to a fixed folder when the program directory comes back empty.
    std::string folder = directory[0] ? directory : "\\videda\\";
    const char last = folder.back();
    // Adds a separator only if the directory lacks one. The source begins with "/ckeditor/", so it
    // can be appended to the folder as it is.
    folder += (last == '/' || last == '\\') ? "data/videda/html" : "/data/videda/html";
    const std::string path = folder + image.src;
    const WORD type = Has(image.src, ".gif") ? 1 : Has(image.src, ".png") ? 3 : 2;
    return EmitImageFile(state, context, image, folder.c_str(), path, type, image.src.c_str());
}

/* Rule 12: drive or backslash forms, read below the import's base folder. */
bool BaseFileRule(chunkproc_info* state, HTMLImportContext* context, const image_element& image, STATUS* status) {
    const std::string& src = image.src;
    const char* base = context->base_path;
    // Accepts "C:\a.gif" and "\a.gif" but not "\\host\a.gif", whose second backslash marks a
    // network path.
    const bool srcForm = (src.size() > 1 && src[1] == ':') || (src[0] == '\\' && (src.size() < 2 || src[1] != '\\'));
    const bool baseForm = (base[0] && base[1] == ':') || base[0] == '\\';
    // Both the source and the base folder must have such a form; otherwise the image is left to
    // the later rules.
    if (!srcForm || !baseForm) return false;
    Trace("Inside sixth condition");
    const WORD type = Has(src, ".gif") ? 1 : Has(src, ".png") ? 3 : 2;
    *status = EmitImageFile(state, context, image, base, src, type, image.alt);
    return true;
}

/* Rules 13 and 14: MIME parts of the note by Content-ID or persistence name. */
STATUS PacketByContentID(chunkproc_info* state, HTMLImportContext* context, const image_element& image) {
    const char* name = image.src.c_str() + 4;
    // Generated names like "_a_x" without a dot give no picture, and the packets are not searched.
    if (strncmp(name, "_a_", 3) == 0 && !strchr(name, '.')) return kOK;
    for (image_packet* p = context->image_packets; p; p = p->next) {
        // A packet may be known by three names; a full match of one, ignoring case, is enough. The
        // first such packet in list order is used.
        const char* names[] = {p->content_id, p->second_name, p->file_name};
        for (const char* n : names)
            if (n && strcasecmp(n, name) == 0) return EmitImageBytes(state, context, image, p->data, p->data_length, p->image_type);
    }
    return kOK;
}

STATUS PacketByPersistenceName(chunkproc_info* state, HTMLImportContext* context, const image_element& image) {
    const size_t slash = image.src.rfind('/');
    const std::string name = image.src.substr(slash == std::string::npos ? 0 : slash + 1);
    for (image_packet* p = context->image_packets; p; p = p->next) {
        const char* names[] = {p->content_id, p->second_name, p->file_name};
        for (const char* n : names) {
            const size_t length = n ? strlen(n) : 0;
            // The packet's name must be followed by a dot, so "abc.gif" matches packet "abc" but
            // not "ab". Empty names are skipped, and case counts here, unlike in the Content-ID
            // search.
            if (length && name.compare(0, length, n) == 0 && name.size() > length && name[length] == '.')
                return EmitImageBytes(state, context, image, p->data, p->data_length, p->image_type);
        }
    }
    return kOK;
}

}  // namespace

// Runs the rules in a fixed order and stops at the first that takes the image. That rule's status
// is returned even when it wrote nothing, so kOK does not mean a picture was written. Moving a
// rule changes which form an image gets, since several conditions can hold for one source.
STATUS ResolveImageSource(chunkproc_info* state, HTMLImportContext* context, image_element& image) {
    const std::string& src = image.src;
    STATUS status = kOK;
    if (ZipRule(state, context, image, &status)) return status;
    if (Begins(src, "data:")) return DataURL(state, context, image);
    if (ResourceRules(state, context, image, &status)) return status;
    if (Begins(src, "/ckeditor/") && (Has(src, ".gif") || Has(src, ".jpg") || Has(src, ".jpeg"))) {
        Trace("Inside sixth minus a bit condition");
        return ServerFile(state, context, image);
    }
    if (BaseFileRule(state, context, image, &status)) return status;
    if (Begins(src, "cid:")) {
        /* a part of the message the HTML came in; one that is not among its
         * pictures (none, or a type rich text cannot show, kept as an
         * attachment) gives no picture rather than a reference to nothing */
        Trace("cid condition");
        return context->image_packets ? PacketByContentID(state, context, image) : kOK;
    }
    // Unlike "cid:", such a source goes on to the rules below when the import has no packets.
    if (Has(src, "xsp/.vurerider/persistence/VidedaDoc-") && context->image_packets) {
        Trace("xsp/.vurerider/persistence/VidedaDoc- -> cid condition");
        return PacketByPersistenceName(state, context, image);
    }
    // Comes before the note rules, so an attachment address with "?OpenElement" becomes a link
    // here. Addresses with "FieldElemFormat" are left for the copy attempt further down.
    if (Has(src, "$File") && Has(src, "?OpenElement") && !Has(src, "FieldElemFormat"))
        return EmitAttachmentLink(state, image);
    if (context->link_open && src.compare(0, 2, "0/") != 0 && Has(src, "/M1.")) return kOK;
    bool handled = false;
    status = ResolveNoteImage(state, context, image, &handled);
    if (handled) return status;
    // When no graphic is found to copy, the image still ends up as a plain link.
    if (Has(src, "?OpenElement") && Has(src, "FieldElemFormat")) {
        bool found = false;
        status = CopyFieldElementGraphic(state, context, image, &found);
        if (found) return status;
    }
    return EmitURLLink(state, context, image);
}

STATUS EmitImageBytes(chunkproc_info* state, HTMLImportContext* context, const image_element& image,
                      const BYTE* data, DWORD length, WORD type) {
    char border[IMAGE_URL_PROPS_SIZE] = "";
    CalculateBorderSettingFromHTML(context, image.node, border, sizeof border, TRUE);
    const char* alignment = image.alignment.empty() ? nullptr : image.alignment.c_str();
    // The begin and end records and the border record are written only if the image has a border,
    // alternate text, alignment or spacing. Otherwise the graphic stands alone.
    const bool wrapped = border[0] || Given(image.alt) || alignment || Given(image.hspace) || Given(image.vspace);
    STATUS status = kOK;
    if (wrapped && (status = GenerateCDBeginToRec(SIG_CD_GRAPHIC, 1, context))) return status;
    status = GenerateCDRecordsFromGraphicBuffer(data, length, type, &state->generation, image.width, image.height,
                                                image.alt, alignment, image.hspace, image.vspace, nullptr,
                                                wrapped ? 1 : 0);
    if (!wrapped) return status;
    // Built by hand: the signature with its low byte first, then the length in the third byte. The
    // properties are then applied to the zeroed rest, and the record goes between the graphic and
    // the end record.
    BYTE record[BORDERINFO_SIZE] = {};
    record[0] = BYTE(SIG_CD_BORDERINFO & 0xFF);
    record[1] = BYTE(SIG_CD_BORDERINFO >> 8);
    record[2] = BORDERINFO_SIZE;
    context->convert_status = ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO, record, border, 1);
    if ((status = CopyCDUpdatedToRec(reinterpret_cast<char*>(record), SIG_CD_BORDERINFO, BORDERINFO_SIZE, context)))
        return status;
    // Must carry the same signature and version as the begin record above, since the two form a
    // pair.
    return GenerateCDEndToRec(SIG_CD_GRAPHIC, 1, context);
}

// The alternate text is a parameter of its own because callers differ: the editor's images pass
// their source, base folder files the image's own text. The border settings go along with the call
// here instead of being written as a separate record.
STATUS EmitImageFile(chunkproc_info* state, HTMLImportContext* context, const image_element& image,
                     const char* folder, const std::string& path, WORD type, const char* alt) {
    char border[IMAGE_URL_PROPS_SIZE] = "";
    CalculateBorderSettingFromHTML(context, image.node, border, sizeof border, TRUE);
    const char* alignment = image.alignment.empty() ? nullptr : image.alignment.c_str();
    const STATUS status = GenerateCDRecordsFromGraphicFileBelow(folder, path.c_str(), type, state, image.width,
                                                               image.height, alt, alignment, image.hspace,
                                                               image.vspace, image.border_text, border);
    // These two results cost only the picture and the import goes on; other errors are returned to
    // the caller.
    if (status == kNotFound || status == kUnusable) {
        /* Refused (outside the folder, "..", backslashes, symlinks out) or missing. */
        AddInLogMessageText("HTML import: image file '%.200s' is not read (not found below %.200s)", 0,
                            image.src.c_str(), folder);
        return kOK;
    }
    return status;
}
