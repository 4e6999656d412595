/* The render options of the HTML and XHTML flavours that say where and
 * under which names a rendering writes images, attachments and page files,
 * how it links to them, which fonts it names and which texts it adds. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/env.h>

#include "render/render_internal.h"
#include "session/dbaccess.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

bool Is(const char* value, const char* word) { return strcasecmp(value, word) == 0; }

/* Path form: one trailing backslash (or, with slash, also "/") removed;
 * with toSlashes every backslash becomes "/". */
std::string PathForm(const char* value, bool slash, bool toSlashes) {
    // At most one separator goes, and it goes before the conversion: with both switches on, "a\b\"
    // becomes "a/b". A lone separator becomes an empty path, so callers test for that afterwards.
    std::string path(value);
    if (!path.empty() && (path.back() == '\\' || (slash && path.back() == '/'))) path.pop_back();
    if (toSlashes)
        for (char& c : path)
            if (c == '\\') c = '/';
    return path;
}

std::string URLForm(const char* value) {
    std::string path(value);
    std::string scratch(path.size() + 10, '\0');
    path.resize(path.size() + 10, '\0');
    URLizePath(&path[0], &scratch[0]);
    // The string still counts its zero padding, so it is cut to the real length; otherwise later
    // comparisons and empty() would see the padding.
    path.resize(strlen(path.c_str()));
    return path;
}

// Copies at most limit bytes and always terminates the field. The size must be at least 1, because
// size - 1 would wrap around at zero.
void CopyCut(char* field, size_t size, const char* text, size_t limit) {
    size_t n = strnlen(text, limit);
    if (n >= size) n = size - 1;
    memcpy(field, text, n);
    field[n] = '\0';
}

STATUS ReadIncludedTexts(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    STATUS status = kOK;
    char** colours[6] = {&ctx->css_caption_nosel_background, &ctx->css_caption_sel_background,
                         &ctx->css_tab_nosel_background,     &ctx->css_tab_nosel_text,
                         &ctx->css_tab_sel_background,       &ctx->css_tab_sel_text};
    static const char* const kColourKeys[6] = {
        "CSSCaptionNoSelBackgroundColor=", "CSSCaptionSelBackgroundColor=", "CSSTabNoSelBackgroundColor=",
        "CSSTabNoSelTextColor=",           "CSSTabSelBackgroundColor=",     "CSSTabSelTextColor="};
    for (int i = 0; i < 6; i++) {
        read.Release(colours[i]); /* owned only in the mode that reads them */
        // Without the tabbed-table mode the six colours stay released, so values from an earlier
        // pass do not linger.
        if ((ctx->render_flags_2 & RF2_TABBED_TABLES_CSS) &&
            (status = read.PoolText(kColourKeys[i], colours[i])))
            return status;
    }
    /* Each link and script is read only when the one before gave a value. */
    char** links[4] = {&ctx->css_link_1, &ctx->css_link_2, &ctx->css_link_3, &ctx->css_link_4};
    static const char* const kLinkKeys[4] = {
        "IncludeCSSLink=", "IncludeCSSLink2=", "IncludeCSSLink3=", "IncludeCSSLink4="};
    char** scripts[4] = {&ctx->script_link_1, &ctx->script_link_2, &ctx->script_link_3, &ctx->script_link_4};
    static const char* const kScriptKeys[4] = {
        "IncludeJavaScript=", "IncludeJavaScript2=", "IncludeJavaScript3=", "IncludeJavaScript4="};
    for (int list = 0; list < 2; list++) {
        char** const* fields = list ? scripts : links;
        const char* const* keys = list ? kScriptKeys : kLinkKeys;
        // The chain starts afresh for each list, so a missing style sheet link does not keep the
        // scripts from being read.
        bool chain = true;
        for (int i = 0; i < 4; i++) {
            read.Release(fields[i]);
            if (chain && (status = read.PoolText(keys[i], fields[i]))) return status;
            // When IncludeCSSLink2= leaves its field null, the third and fourth links are released
            // but not read, even if the options name them.
            chain = *fields[i] != nullptr;
        }
        if (list == 0) {
            if ((status = read.PoolText("ExportStylesheet=", &ctx->export_stylesheet))) return status;
            // A refused path only drops the export style sheet; the status stays kOK and the
            // scripts are still read.
            if (ctx->export_stylesheet && !read.WritablePath("ExportStylesheet=", ctx->export_stylesheet))
                read.Release(&ctx->export_stylesheet);
        }
    }
    return read.PoolText("Onload=", &ctx->onload_script);
}

/* The family of a standard face from vadav.ini: the value cut at "|", at
 * most 32 characters, "," and the generic family. */
void StaticFamily(char* family, size_t size, const char* variable, const char* generic) {
    char value[65] = {0};
    std::string text;
    // A value "Face|more" with the generic "serif" gives "Face,serif". The bar is cut before the
    // length, so the 32 characters count the face alone. Without the variable the generic family
    // stands by itself, with no leading comma.
    if (OSGetEnvironmentString(variable, value, sizeof value)) {
        std::string face(value);
        size_t bar = face.find('|');
        if (bar != std::string::npos) face.erase(bar);
        if (face.size() > 32) face.resize(32);
        text = face + "," + generic;
    } else {
        text = generic;
    }
    SessionCopyText(family, size, text.c_str());
}

// Fills faces and families in rising priority: fixed defaults first, then vadav.ini, then the
// options. The order matters because each later source overwrites the same slots.
void ReadFonts(render_option_reader& read, int toFile) {
    xml_properties_info* ctx = read.ctx;
    ForgetRunFaceNames(ctx);
    ctx->local_videda_symbols = read.Switch("LocalVidedaSymbols=", toFile && !ctx->mime_output ? 1 : 0);
    static const char* const kFaces[5] = {"Default Sans Serif", "Default Serif", "Default Monospace",
                                          "Default MultiLingual", "Default User Interface"};
    for (int i = 0; i < 5; i++) SessionCopyText(ctx->font_faces[i], sizeof ctx->font_faces[i], kFaces[i]);
    // Slot and variable numbers differ: slot 0 takes StaticFont1 and slot 1 takes StaticFont0.
    // kGeneric follows the slot order, so the two arrays must be changed together.
    static const char* const kStatic[4] = {"StaticFont1", "StaticFont0", "StaticFont4", "StaticFont2"};
    static const char* const kGeneric[4] = {"sans-serif", "serif", "monospace", "sans-serif"};
    for (int i = 0; i < 4; i++)
        StaticFamily(ctx->css_font_families[i], sizeof ctx->css_font_families[i], kStatic[i], kGeneric[i]);
    SessionCopyText(ctx->css_font_families[4], sizeof ctx->css_font_families[4], "sans-serif");
    SessionCopyText(ctx->css_font_families[5], sizeof ctx->css_font_families[5], "Courier New,monospace");

    static const char* const kInitial[5] = {
        "InitialFont1=", "InitialFont2=", "InitialFont3=", "InitialFont4=", "InitialFont5="};
    static const char* const kSubstitute[5] = {
        "SubstituteFont1=", "SubstituteFont2=", "SubstituteFont3=", "SubstituteFont4=", "SubstituteFont5="};
    // Option numbers start at 1 and slots at 0, so SubstituteFont1= lands in slot 0. Its text
    // replaces the whole family, including the generic name added from the ini value.
    for (int i = 0; i < 5; i++) {
        if (read.Text(kInitial[i])) CopyCut(ctx->font_faces[i], sizeof ctx->font_faces[i], read.value(), 31);
        if (read.Text(kSubstitute[i]))
            CopyCut(ctx->css_font_families[i], sizeof ctx->css_font_families[i], read.value(), 31);
    }
    if (read.Text("SymbolFont="))
        CopyCut(ctx->css_font_families[5], sizeof ctx->css_font_families[5], read.value(), 31);

    char ini[65] = {0};
    // The option wins over the ini variable; with neither, icon_font keeps what it held.
    if (read.Text("IconFont="))
        CopyCut(ctx->icon_font, sizeof ctx->icon_font, read.value(), 63);
    else if (OSGetEnvironmentString("KorbaneIconFont", ini, sizeof ini))
        CopyCut(ctx->icon_font, sizeof ctx->icon_font, ini, 63);

    // Room for three digits and the terminator.
    char size[4] = {0};
    const char* points = nullptr;
    if (read.Text("IconPtSize="))
        points = read.value();
    else if (OSGetEnvironmentString("KorbaneIconPtSize", size, sizeof size))
        points = size;
    long n = points ? strtol(points, nullptr, 10) : 0;
    // A missing, zero or non-numeric size gives 12, anything above 72 gives 72, and anything else
    // below 8, negatives included, gives 8. So "100" becomes 72, "5" becomes 8 and "abc" becomes
    // 12.
    ctx->icon_point_size = !points || n == 0 ? 12 : n > 72 ? 72 : n <= 7 ? 8 : (DWORD)n;
}

// Sets the handling modes that the later steps test, so it must run before names, directories and
// URLs are read. A handling option that is not given leaves its mode as it was.
STATUS ReadHandling(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    STATUS status = kOK;
    read.Release(&ctx->see_attached_message);
    if ((ctx->render_flags_5 & RF5_BRUND_LINKS) &&
        (status = read.PoolText("SeeAttachedMsg=", &ctx->see_attached_message)))
        return status;
    ctx->auto_th_font = 0;
    if (read.Text("AttachmentHandling=")) {
        std::string v(read.value());
        // std::string::find minds the case, so the copy is raised first. The cast keeps bytes
        // above 0x7F from reaching toupper as negative values.
        for (char& c : v) c = (char)toupper((unsigned char)c);
        // The words are sought anywhere in the value and the first match in this order wins:
        // "Reference" gives 8 through REF, and a value holding both DISK and NAME gives 2. An
        // unknown word gives 1.
        ctx->attachment_handling = v.find("IGNORE") != std::string::npos ? 0
                                   : v.find("DISK") != std::string::npos ? 2
                                   : v.find("NAME") != std::string::npos ? 4
                                   : v.find("REF") != std::string::npos  ? 8
                                   : v.find("URI") != std::string::npos  ? 16
                                                                         : 1;
    }
    if (read.Text("ImageHandling=")) {
        const char* v = read.value();
        // The order decides here too: a value with both DISK and RESOURCE gives 2.
        ctx->image_handling = stristr(v, "IGNORE")     ? 0
                              : stristr(v, "DISK")     ? 2
                              : stristr(v, "RESOURCE") ? 4
                                                       : 1;
    }
    // Modes 2 and 4 are the only ones that read these options; in other modes the three bits keep
    // their state.
    if (ctx->image_handling == 2 || ctx->image_handling == 4) {
        ctx->render_flags_7 = read.Keyword("ImageOverwrite=", 0x4, ctx->render_flags_7, "No", "Yes");
        ctx->render_flags_7 = read.Flag("ImageUseName=", 0x2, ctx->render_flags_7);
        ctx->render_flags_7 = read.Flag("ImageResourceToDisk=", 0x8, ctx->render_flags_7);
    }
    return kOK;
}

// Settles how images and attachments are named. The general options set both kinds at once, then
// the Image and Attachment options adjust one kind each, so the specific ones must come later. In
// render_flags_6, 0x4 is for images and 0x8 for attachments; in render_flags_7, 0x1 and 0x800 are
// their folder bits, 0x100 and 0x1000 their prefix bits.
void ReadNaming(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    if (ctx->attachment_handling != 2 && ctx->image_handling != 2 && ctx->image_handling != 4) return;
    DWORD& f6 = ctx->render_flags_6;
    DWORD& f7 = ctx->render_flags_7;
    if (read.Text("MD5AsName=")) {
        if (Is(read.value(), "Yes")) {
            // MD5 names replace both UNID forms, so turning them on clears folder and prefix for
            // both kinds. A value other than Yes or No changes nothing.
            f6 |= 0x4 | 0x8;
            f7 &= ~(DWORD)(0x100 | 0x1000 | 0x1 | 0x800);
        } else if (Is(read.value(), "No")) {
            f6 &= ~(DWORD)(0x4 | 0x8);
        }
    }
    if (read.Text("UNIDAsFolder=")) {
        if (Is(read.value(), "Yes")) {
            f7 |= 0x1 | 0x800;
            // Folder and prefix exclude each other, so each of the two options clears the bits of
            // the other.
            f7 &= ~(DWORD)(0x100 | 0x1000);
        } else if (Is(read.value(), "No")) {
            f7 &= ~(DWORD)(0x1 | 0x800);
        }
    }
    if (read.Text("UNIDAsPrefix=")) {
        if (Is(read.value(), "Yes")) {
            f7 |= 0x100 | 0x1000;
            f7 &= ~(DWORD)(0x1 | 0x800);
        } else if (Is(read.value(), "No")) {
            f7 &= ~(DWORD)(0x100 | 0x1000);
        }
    }
    f6 = read.Flag("ImageMD5AsName=", 0x4, f6);
    // This tests the bit as it now stands, so one still set from MD5AsName=Yes also removes an
    // image folder or prefix set by the UNID options above.
    if (f6 & 0x4) f7 &= ~(DWORD)(0x100 | 0x1);
    f7 = read.Flag("ImageUNIDFldAsFolder=", 0x2000, f7);
    // The field variant is a kind of folder, so it also needs 0x1 and rules out the prefix.
    if (f7 & 0x2000) f7 = (f7 | 0x1) & ~(DWORD)0x100;
    f7 = read.Flag("ImageUNIDAsFolder=", 0x1, f7);
    if (f7 & 0x1) f7 &= ~(DWORD)0x100;
    f7 = read.Flag("ImageUNIDAsPrefix=", 0x100, f7);
    // The prefix is read last and so wins: with ImageUNIDAsFolder=Yes and ImageUNIDAsPrefix=Yes,
    // 0x1 is set first, then 0x100 replaces it.
    if (f7 & 0x100) f7 &= ~(DWORD)0x1;
    // The attachment half repeats the image steps with its own bits and leaves the image bits
    // alone.
    f6 = read.Flag("AttachmentMD5AsName=", 0x8, f6);
    if (f6 & 0x8) f7 &= ~(DWORD)(0x1000 | 0x800);
    f7 = read.Flag("AttachmentUNIDFldAsFolder=", 0x4000, f7);
    if (f7 & 0x4000) f7 = (f7 | 0x800) & ~(DWORD)0x1000;
    f7 = read.Flag("AttachmentUNIDAsFolder=", 0x800, f7);
    if (f7 & 0x800) f7 &= ~(DWORD)0x1000;
    f7 = read.Flag("AttachmentUNIDAsPrefix=", 0x1000, f7);
    if (f7 & 0x1000) f7 &= ~(DWORD)0x800;
}

/* A directory option in path form, checked; else the base path. Null when
 * both are empty (or refused). */
STATUS DirectoryOrBase(render_option_reader& read, const char* key, char** field) {
    xml_properties_info* ctx = read.ctx;
    std::string path;
    if (read.Path(key) && read.value()[0]) {
        // Only a trailing backslash is removed here; a trailing "/" and the separators inside the
        // path stay as given.
        path = PathForm(read.value(), false, false);
        if (!read.WritablePath(key, path.c_str())) path.clear();
    }
    // A refused directory is treated like a missing one, so the rendering goes on with the base
    // path instead of failing.
    if (path.empty()) path = ctx->base_pathname;
    if (path.empty()) {
        read.Release(field);
        return kOK;
    }
    return read.PoolCopy(path.c_str(), field);
}

STATUS ReadImagesAndPages(render_option_reader& read, int toFile, const char* fileName) {
    xml_properties_info* ctx = read.ctx;
    STATUS status = kOK;
    // "Yes" gives 8192 and a value starting with "Max" gives the largest DWORD. "No" leaves the
    // limit as it was. Other values are numbers raised to at least 256, so "100" gives 256 and
    // "4096" stays 4096.
    if (read.Text("DataImages=") && read.value()[0]) {
        const char* v = read.value();
        if (Is(v, "Yes")) {
            ctx->data_image_limit = 8192;
        } else if (strncasecmp(v, "Max", 3) == 0) {
            ctx->data_image_limit = 0xFFFFFFFFu;
        } else if (!Is(v, "No")) {
            long n = strtol(v, nullptr, 10);
            ctx->data_image_limit = n <= 255 ? 256 : (DWORD)n;
        }
    }
    if (ctx->local_videda_symbols || ctx->image_handling == 2) {
        // Reached with symbols not local, so image_handling is 2 here. Symbols then become local
        // as well, unless the option has a value of its own or the output goes to a file or MIME.
        if (!ctx->local_videda_symbols && !(read.Text("LocalVidedaSymbols=") && read.value()[0]) && !toFile &&
            !ctx->mime_output)
            ctx->local_videda_symbols = 1;
        if ((status = DirectoryOrBase(read, "ImageDirectory=", &ctx->image_directory))) return status;
    }
    ctx->include_toc = read.Text("IncludeTOC=") && Is(read.value(), "No") ? 0 : 1;
    read.Release(&ctx->collection_prefix);
    if (read.Text("CollectionPrefix=") && (status = read.PoolCopy(read.value(), &ctx->collection_prefix)))
        return status;
    // An extension given as empty is stored as "none"; only a missing option falls back to the
    // default of the flavour.
    if (read.Text("Extension="))
        CopyCut(ctx->extension, sizeof ctx->extension, read.value()[0] ? read.value() : "none", 63);
    else
        SessionCopyText(ctx->extension, sizeof ctx->extension,
                        (ctx->render_flags_5 & 0x200) ? ".xhtml" : ".html");
    ctx->capsule_mode = 0;
    if (!(ctx->render_flags_5 & 0x200) && read.Text("Capsule=") && !Is(read.value(), "No")) {
        long n = strtol(read.value(), nullptr, 10);
        // "yes" gives 1 and numbers are held between 0 and 2, so "5" gives 2 and "-1" gives 0.
        // Other words read as zero.
        ctx->capsule_mode = Is(read.value(), "yes") ? 1 : n < 0 ? 0 : n > 2 ? 2 : (WORD)n;
    }
    if (ctx->image_handling == 2 || ctx->image_handling == 4) {
        std::string server = read.Text("ImageServer=") ? read.value() : "";
        std::string path = read.Path("ImageFilePath=") ? read.value() : "";
        // An empty path is flagged, yet OpenDB is still called with it.
        if (path.empty()) ctx->render_flags_1 |= RF1_IMAGE_DB_NOT_OPENED;
        DBHANDLE db = NULLHANDLE;
        // A database that does not open does not stop the options pass: the session records the
        // error and the status stays kOK.
        if (OpenDB(ctx->session, server.c_str(), path.c_str(), &db) == kOK)
            ctx->image_server_db = db;
        else if (ctx->session)
            ctx->session->last_error = kClassBadArgument;
    }
    read.Release(&ctx->default_subdirectory);
    // Giving the option, even with an empty or refused path, shuts out the name derived from the
    // output file; the field then stays released.
    if (read.Path("DefaultSubdirectory=")) {
        std::string sub = PathForm(read.value(), true, false);
        if (!sub.empty() && read.WritablePath("DefaultSubdirectory=", sub.c_str()) &&
            (status = read.PoolCopy(sub.c_str(), &ctx->default_subdirectory)))
            return status;
    } else if (!(ctx->render_flags_7 & RF7_IMAGE_UNID_FOLDER) && toFile && fileName) {
        const char* name = strrchr(fileName, '\\');
        // The slash is sought only after the last backslash, so whichever separator comes last
        // starts the name. "out\docs/page.v2.html" gives "page.v2.html".
        const char* slash = strrchr(name ? name : fileName, '/');
        name = slash ? slash + 1 : name ? name + 1 : fileName;
        std::string sub(name);
        // The cut is at the first dot, not the last, so "page.v2.html" gives "page".
        size_t dot = sub.find('.');
        if (dot != std::string::npos) sub.erase(dot);
        if ((status = read.PoolCopy(sub.c_str(), &ctx->default_subdirectory))) return status;
    }
    return kOK;
}

STATUS ReadURLs(render_option_reader& read, int toFile) {
    xml_properties_info* ctx = read.ctx;
    STATUS status = kOK;
    std::string defaultURL = read.Text("DefaultURLDirectory=") ? URLForm(read.value()) : "";
    // A URL option that is present wins even when it is empty; only a missing one takes the
    // default URL directory.
    auto urlOr = [&](const char* key) { return read.Text(key) ? URLForm(read.value()) : defaultURL; };

    if ((status = read.PoolCopy(urlOr("ImageURLDirectory=").c_str(), &ctx->image_url_directory)))
        return status;
    if (read.Text("ResourcePath=") && read.value()[0]) {
        std::string path = PathForm(read.value(), true, true);
        if (!path.empty() && (status = read.PoolCopy(path.c_str(), &ctx->resource_path))) return status;
    }
    if (read.Text("DBResource=") && read.value()[0]) {
        std::string path = PathForm(read.value(), true, true);
        if (!path.empty() && (status = read.PoolCopy(path.c_str(), &ctx->db_resource))) return status;
    }
    // "*NONE*" passes through URLForm unchanged, so it can be compared afterwards. It stores an
    // empty text in place of the default, while an empty result leaves the field released.
    std::string inplace = urlOr("InPlaceImageURLDirectory=");
    read.Release(&ctx->inplace_image_url_directory);
    if (!inplace.empty() && (status = read.PoolCopy(inplace == "*NONE*" ? "" : inplace.c_str(),
                                                    &ctx->inplace_image_url_directory)))
        return status;
    // The directory matters only when attachments are written to disk, the mode ReadHandling set.
    if (ctx->attachment_handling == 2 &&
        (status = DirectoryOrBase(read, "AttachmentDirectory=", &ctx->attachment_directory)))
        return status;
    std::string attachments = urlOr("AttachmentURLDirectory=");
    if (!attachments.empty() && (status = read.PoolCopy(attachments.c_str(), &ctx->attachment_url_directory)))
        return status;
    std::string inplaceAttachments = urlOr("InPlaceAttachmentURLDirectory=");
    if (!inplaceAttachments.empty() &&
        (status = read.PoolCopy(inplaceAttachments.c_str(), &ctx->inplace_attachment_url_directory)))
        return status;

    std::string link;
    if (read.Text("LinkURLDirectory=")) {
        // A directory with text clears 0x4000 and an empty one sets it, leaving the link directory
        // empty.
        if (read.value()[0]) {
            link = URLForm(read.value());
            ctx->render_flags_2 &= ~(DWORD)0x4000;
        } else {
            ctx->render_flags_2 |= 0x4000;
        }
    } else {
        // Without the option, MIME output takes "/" even when a default URL is given. Other output
        // takes that default, then "/" for a page not written to a file, else nothing.
        link = ctx->mime_output ? "/" : !defaultURL.empty() ? defaultURL : !toFile ? "/" : "";
    }
    if ((status = read.PoolCopy(link.c_str(), &ctx->link_url_directory))) return status;
    ctx->attachment_text_in_link = read.Switch("AttachmentTextInLink=", 1);
    // The image defaults to the opposite of the text, so switching the text off brings the image
    // in. The field holds the inverse: an image in the link stores 0.
    BOOL imageInLink = read.Switch("AttachmentImageInLink=", ctx->attachment_text_in_link ? 0 : 1);
    ctx->attachment_link_without_image = imageInLink ? 0 : 1;
    // Read after the link directory, so this option has the last word on 0x4000.
    ctx->render_flags_2 = read.Flag("DoclinksRelative=", 0x4000, ctx->render_flags_2);

    struct {
        const char* key;
        char** field;
    } const texts[] = {{"AttachmentGraphic=", &ctx->attachment_graphic},
                       {"CSSBulletGraphic=", &ctx->bullet_graphic},
                       {"CSSCircleBulletGraphic=", &ctx->circle_bullet_graphic},
                       {"CSSSquareBulletGraphic=", &ctx->square_bullet_graphic},
                       {"CSSCheckBulletGraphic=", &ctx->check_bullet_graphic},
                       {"OpenDatabaseString=", &ctx->open_database_string},
                       {"OpenViewString=", &ctx->open_view_string},
                       {"OpenDocumentString=", &ctx->open_document_string},
                       {"OpenImageResourceString=", &ctx->open_image_resource_string},
                       {"OpenElementString=", &ctx->open_element_string},
                       {"BlankAltString=", &ctx->blank_alt_string},
                       {"FileNamesFld=", &ctx->file_names_field}};
    // The rows are read in order and the first failure ends the pass, leaving the later fields
    // untouched.
    for (const auto& text : texts)
        if ((status = read.PoolText(text.key, text.field))) return status;
    return kOK;
}

}  // namespace

void URLizePath(char* path, char* scratch) {
    if (!path || !*path) return;
    if (path[1] == ':' && scratch) {
        size_t n = strlen(path);
        memcpy(scratch, "file:///", 8);
        // The n + 1 carries the terminator along, and the copy back takes 8 + n + 1 bytes: 16 for
        // the seven characters of "C:\img\".
        memcpy(scratch + 8, path, n + 1);
        memcpy(path, scratch, n + 9);
    }
    size_t n = strlen(path);
    if (n && (path[n - 1] == '\\' || path[n - 1] == '/')) path[--n] = '\0';
    for (char* p = path; *p; p++)
        if (*p == '\\') *p = '/';
}

// Runs the steps in the order their results are needed: the fonts step decides on local symbols,
// the handling step sets the modes, and the naming step sets the flags that the image and URL
// steps read. The first failing status is returned at once, with the fields read so far left set.
STATUS PreprocessFileOptions(render_option_reader& read, int toFile, const char* fileName) {
    xml_properties_info* ctx = read.ctx;
    /* Fields this pass sets only for some values start empty. */
    for (char** field : {&ctx->image_directory, &ctx->attachment_directory, &ctx->resource_path,
                         &ctx->db_resource, &ctx->inplace_image_url_directory, &ctx->attachment_url_directory,
                         &ctx->inplace_attachment_url_directory})
        read.Release(field);
    STATUS status = ReadIncludedTexts(read);
    if (status) return status;
    ReadFonts(read, toFile);
    if ((status = ReadHandling(read))) return status;
    ReadNaming(read);
    if ((status = ReadImagesAndPages(read, toFile, fileName))) return status;
    return ReadURLs(read, toFile);
}
