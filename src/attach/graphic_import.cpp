/* GIF, JPEG and PNG images brought into rich text as CD records: the graphic
 * record, the image header (and the PNG extension), the image in segments and
 * the optional wrapping with alternate text, border, spacing and alignment.
 * Sizes and segment counts come from the bytes present; records stop at the
 * first one that fails. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/env.h>

#include "attach/attach_internal.h"
#include "attach/base64.h"
#include "attach/graphics.h"
#include "base/bytes.h"
#include "base/status.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/recprops.h"
#include "session/image_headers.h"
#include "session/item_probes.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

// All three fit in one byte, which the short records rely on: they open with a one-byte signature
// and a one-byte length.
constexpr WORD kSigExtension = 82, kSigVerticalAlign = 223, kSigFloat = 224;
// The segment header is 12 bytes in the generation context but 10 in a CD file, where the zero
// word after the signature is absent.
constexpr DWORD kExtensionLength = 20, kIDNameHeader = 26, kSegmentHeader = 12;
constexpr DWORD kBorderLength = 60, kAltTextHeader = 12, kAlignLength = 4;

bool Given(const char* text) { return text && *text; }

// Rounds up: 10,240 bytes need 1 segment, 10,241 need 2, and 0 need none. Lengths up to
// GRAPHIC_MAX_BYTES leave ample room for the addition.
DWORD SegmentsFor(DWORD bytes) { return (bytes + IMAGE_SEGMENT_BYTES - 1) / IMAGE_SEGMENT_BYTES; }

/* What one graphic writes, decided by its variant before the first record. */
struct GraphicPlan {
    WORD type = 0;
    WORD width = 0, height = 0; /* the image header's */
    // The image header's size and count. They are kept apart from the segments field because a PNG
    // from a file leaves both at 0 and states its real figures in the extension record.
    DWORD dataSize = 0, segCount = 0;
    bool extension = false;
    DWORD extensionSize = 0, extensionCount = 0;
    DWORD segments = 0; /* segment records written */
    // Puts BEGIN and END around the records and also turns the trailers on, whatever the trailers
    // field says.
    bool wrapped = false;
    bool trailers = false; /* alternate text, border, spacing, alignment (when given) */
    WORD destWidth = 0, destHeight = 0;
    BYTE flags = 0;
    bool resize = false;
    // The texts are borrowed, not copied, so the caller's strings must stay valid until
    // WriteGraphic returns.
    const char* altText = nullptr;
    const char* alignment = nullptr;
    const char* hspace = nullptr;
    const char* vspace = nullptr;
    const char* borderWidth = nullptr;
    const char* borderProperties = nullptr; /* the file variant's */
    bool borderColor = false;               /* the memory and attachment variants' */
    LSXLsiSession* session = nullptr;
};

// Matches the whole word in any case and sets *which (1 left, 2 right) only when it returns true.
// WriteGraphicRecord and WriteAlignment both ask here, so the graphic's flag and the float record
// agree on what counts as left or right.
bool LeftOrRight(const char* alignment, WORD* which) {
    if (!alignment) return false;
    if (strcasecmp(alignment, "left") == 0) return *which = 1, true;
    if (strcasecmp(alignment, "right") == 0) return *which = 2, true;
    return false;
}

STATUS WriteGraphicRecord(const GraphicPlan& p, cd_generation_context* c) {
    CDGRAPHIC g;
    memset(&g, 0, sizeof g);
    g.Header.Signature = SIG_CD_GRAPHIC;
    g.Header.Length = sizeof g;
    g.Version = CDGRAPHIC_VERSION3;
    WORD side;
    if (LeftOrRight(p.alignment, &side)) g.bFlags |= CDGRAPHIC_FLAG_SPANSLINES;
    // The display size counts only with fResize set, and the flag states its unit as pixels.
    // Without a resize both sides stay 0 from the memset.
    if (p.resize) {
        g.DestSize.width = p.destWidth;
        g.DestSize.height = p.destHeight;
        g.fResize = 1;
        g.bFlags |= CDGRAPHIC_FLAG_DESTSIZE_IS_PIXELS;
    }
    return CopyCDUpdated(&g, SIG_CD_GRAPHIC, sizeof g, c);
}

STATUS WriteImageHeader(const GraphicPlan& p, cd_generation_context* c) {
    CDIMAGEHEADER h;
    memset(&h, 0, sizeof h);
    h.Header.Signature = SIG_CD_IMAGEHEADER;
    h.Header.Length = sizeof h;
    h.ImageType = p.type;
    h.Width = p.width;
    h.Height = p.height;
    h.ImageDataSize = p.dataSize;
    h.SegCount = p.segCount;
    return CopyCDUpdated(&h, SIG_CD_IMAGEHEADER, sizeof h, c);
}

// Signature and length take bytes 0 and 1, so the writer starts at offset 2. The word and the two
// double words end at byte 12, and the remaining 8 bytes stay zero.
STATUS WriteExtension(const GraphicPlan& p, cd_generation_context* c) {
    BYTE record[kExtensionLength] = {BYTE(kSigExtension), BYTE(kExtensionLength)};
    ByteWriter w(record, sizeof record, 2);
    w.U16(4);
    w.U32(p.extensionSize);
    w.U32(p.extensionCount);
    return CopyCDUpdated(record, kSigExtension, sizeof record, c);
}

// Cuts the data into segment records, ending at the planned count or the end of the data,
// whichever comes first. A plan with 0 segments writes nothing. For example, 25,001 bytes give
// parts of 10,240, 10,240 and 4,521 bytes; the last is padded to 4,522, so its record is 4,534
// bytes long.
STATUS WriteSegments(const GraphicPlan& p, const BYTE* data, DWORD length, cd_generation_context* c) {
    std::vector<BYTE> block(kSegmentHeader + IMAGE_SEGMENT_BYTES);
    DWORD at = 0;
    for (DWORD i = 0; i < p.segments && at < length; ++i) {
        const DWORD n = length - at < IMAGE_SEGMENT_BYTES ? length - at : IMAGE_SEGMENT_BYTES;
        // Records are kept to an even length. A full segment is already even, so padding never
        // outgrows the block allocated above.
        const DWORD even = n + (n & 1);
        // The block is reused for each segment. Clearing it makes the pad byte of an odd segment 0
        // instead of a byte left over from the one before.
        memset(block.data(), 0, block.size());
        ByteWriter w(block.data(), block.size());
        // The fields take 2 + 2 + 4 + 2 + 2 bytes, which is kSegmentHeader. The last two words are
        // the true and the padded byte count, so a reader can tell the pad byte from image data.
        w.U16(SIG_CD_IMAGESEGMENT);
        w.U16(0);
        w.U32(kSegmentHeader + even);
        w.U16(WORD(n));
        w.U16(WORD(even));
        w.Bytes(data + at, n);
        if (STATUS status = CopyCDUpdated(block.data(), SIG_CD_IMAGESEGMENT, kSegmentHeader + even, c))
            return status;
        at += n;
    }
    return kOK;
}

STATUS WriteAltText(const char* text, cd_generation_context* c) {
    const size_t n = strlen(text);
    // Header and text together must fit the 16-bit record length, so the longest text is 65,523
    // bytes.
    if (n > 0xFFFF - kAltTextHeader) return kBadArgument;
    std::vector<BYTE> record(kAltTextHeader + n, 0);
    ByteWriter w(record.data(), record.size());
    w.U16(SIG_CD_ALTTEXT);
    w.U16(WORD(record.size()));
    w.U16(WORD(n));
    // Three words fill the first 6 bytes; the seek leaves the other 6 header bytes zero. The text
    // follows without a terminator, its length being in the third word.
    w.Seek(kAltTextHeader);
    w.Bytes(text, n);
    return CopyCDUpdated(record.data(), SIG_CD_ALTTEXT, DWORD(record.size()), c);
}

STATUS WriteBorder(const GraphicPlan& p, cd_generation_context* c) {
    CDBORDERINFO b;
    memset(&b, 0, sizeof b);
    b.Header.Signature = SIG_CD_BORDERINFO;
    b.Header.Length = kBorderLength;
    b.BorderStyle = 1; /* solid */
    // atoi takes the leading number, so "2px" gives 2 and a text without one gives 0. The same
    // width goes to all four sides.
    const WORD width = p.borderWidth ? WORD(atoi(p.borderWidth)) : 0;
    b.BorderWidthTop = b.BorderWidthLeft = b.BorderWidthBottom = b.BorderWidthRight = width;
    if (p.borderColor) b.Color.Flags = 1; /* RGB, black */
    // Applied last, on top of the defaults set above. This is the one step that needs the plan's
    // session, which the file variant fills in together with the properties.
    if (Given(p.borderProperties))
        ApplyPropertiesToBorderRecord(p.session, SIG_CD_BORDERINFO, reinterpret_cast<BYTE*>(&b),
                                      p.borderProperties, 1);
    return CopyCDUpdated(&b, SIG_CD_BORDERINFO, kBorderLength, c);
}

// Carries the spacing as attribute text behind a CDIDNAME. With hspace 5 and vspace 3 the text is
// 21 bytes, including the blank after the first attribute; with the 26-byte header that makes 47,
// padded to 48.
STATUS WriteSpacing(const GraphicPlan& p, cd_generation_context* c) {
    std::string text;
    if (Given(p.hspace)) text += std::string("hspace='") + p.hspace + "' ";
    if (Given(p.vspace)) text += std::string("vspace='") + p.vspace + "'";
    // The limit keeps both the record length and wExtraLen well within 16 bits.
    if (text.size() > 4096) return kBadArgument;
    const DWORD length = kIDNameHeader + DWORD(text.size());
    const DWORD padded = length + (length & 1);
    std::vector<BYTE> record(padded, 0);
    CDIDNAME h;
    memset(&h, 0, sizeof h);
    h.Header.Signature = SIG_CD_IDNAME;
    h.Header.Length = WORD(padded);
    // The text's own length, without the pad byte that the record length includes.
    h.wExtraLen = WORD(text.size());
    memcpy(record.data(), &h, kIDNameHeader);
    memcpy(record.data() + kIDNameHeader, text.data(), text.size());
    return CopyCDUpdated(record.data(), SIG_CD_IDNAME, padded, c);
}

// Left and right must match as whole words and become a float record. The other values are found
// anywhere in the text, so "absmiddle" counts as middle, and the first match in the order top,
// middle, bottom wins. A text that matches none writes no record and is not an error.
STATUS WriteAlignment(const char* alignment, cd_generation_context* c) {
    WORD value = 0, side = 0;
    WORD signature = kSigVerticalAlign;
    if (LeftOrRight(alignment, &side)) {
        signature = kSigFloat;
        value = side;
    } else if (strcasestr(alignment, "top")) {
        value = 2;
    } else if (strcasestr(alignment, "middle")) {
        value = 1;
    } else if (strcasestr(alignment, "bottom")) {
        value = 5;
    } else {
        return kOK;
    }
    BYTE record[kAlignLength] = {BYTE(signature), BYTE(kAlignLength)};
    PutU16(record, sizeof record, 2, value);
    return CopyCDUpdated(record, signature, sizeof record, c);
}

// Null and empty texts are treated alike: no record. Each assignment to status runs only when its
// text is given, so a skipped record cannot disturb the result.
STATUS WriteTrailers(const GraphicPlan& p, cd_generation_context* c) {
    STATUS status = kOK;
    if (Given(p.altText) && (status = WriteAltText(p.altText, c))) return status;
    if ((Given(p.borderWidth) || Given(p.borderProperties)) && (status = WriteBorder(p, c))) return status;
    if ((Given(p.hspace) || Given(p.vspace)) && (status = WriteSpacing(p, c))) return status;
    if (Given(p.alignment) && (status = WriteAlignment(p.alignment, c))) return status;
    return kOK;
}

/* Every record of the plan, stopping at the first that fails. */
STATUS WriteGraphic(const GraphicPlan& p, const BYTE* data, DWORD length, cd_generation_context* c) {
    STATUS status = kOK;
    if (p.wrapped && (status = GenerateCDBegin(SIG_CD_GRAPHIC, 1, c))) return status;
    if ((status = WriteGraphicRecord(p, c))) return status;
    if ((status = WriteImageHeader(p, c))) return status;
    // The extension has to come between the image header and the segments it counts.
    if (p.extension && (status = WriteExtension(p, c))) return status;
    if ((status = WriteSegments(p, data, length, c))) return status;
    // Trailers can be written without BEGIN and END: the memory and attachment variants set the
    // trailers field even when the graphic is not wrapped.
    if ((p.wrapped || p.trailers) && (status = WriteTrailers(p, c))) return status;
    if (p.wrapped && (status = GenerateCDEnd(SIG_CD_GRAPHIC, 1, c))) return status;
    return kOK;
}

/* Reads a whole confined file (below folder when given, else in the import
 * and output folders): 0, 1028 when refused, 259 when it cannot be opened,
 * 263 when it cannot be read whole. */
STATUS ReadConfinedFile(const char* path, std::vector<BYTE>* bytes, const char* folder) {
    char resolved[PATH_MAX];
    // Either check returns nonzero to refuse. Only the resolved path is opened, while the log
    // message shows the path as the caller gave it.
    if (folder ? ConfineReadPath(folder, path, resolved, sizeof resolved)
               : ConfineInputPath(path, resolved, sizeof resolved))
        return kNotFound;
    FILE* file = fopen(resolved, "rb");
    if (!file) {
        AddInLogMessageText("Unable to open file '%s'", kUnusable, path);
        return kUnusable;
    }
    struct stat st;
    STATUS status = kOK;
    // The size and type are taken from the open handle, so they describe the very file that is
    // read. The negative test comes before the cast, which would turn such a size into a huge one.
    // The upper limit also lets callers hold the length in a DWORD.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        uint64_t(st.st_size) > GRAPHIC_MAX_BYTES) {
        status = kNoMemory;
    } else {
        bytes->resize(size_t(st.st_size));
        // An empty file is a success with no bytes. The callers decide what it means: nothing to
        // write for rich text, 0xFFFF for a CD file.
        if (!bytes->empty() && fread(bytes->data(), 1, bytes->size(), file) != bytes->size())
            status = kNoMemory;
    }
    fclose(file);
    return status;
}

}  // namespace

STATUS GenerateCDRecordsFromGraphicFile(const char* path, WORD type, chunkproc_info* state, WORD width,
                                        WORD height, const char* altText, const char* alignment,
                                        const char* hspace, const char* vspace, const char* borderWidth,
                                        const char* borderProperties) {
    // A null folder selects the check against the import and output folders.
    return GenerateCDRecordsFromGraphicFileBelow(nullptr, path, type, state, width, height, altText, alignment,
                                                 hspace, vspace, borderWidth, borderProperties);
}

STATUS GenerateCDRecordsFromGraphicFileBelow(const char* folder, const char* path, WORD type,
                                             chunkproc_info* state, WORD width, WORD height, const char* altText,
                                             const char* alignment, const char* hspace, const char* vspace,
                                             const char* borderWidth, const char* borderProperties) {
    if (!state || !path) return kBadArgument;
    std::vector<BYTE> bytes;
    if (STATUS status = ReadConfinedFile(path, &bytes, folder)) return status;
    const DWORD length = DWORD(bytes.size());
    // Decided before the type is looked at, so an empty file succeeds even with an unknown type.
    if (length == 0) return kOK;

    GraphicPlan p;
    p.type = type;
    WORD w = GRAPHIC_DEFAULT_SIZE, h = GRAPHIC_DEFAULT_SIZE;
    switch (type) {
        case IMAGE_KIND_GIF: {
            STATUS found = ReadImageHeaderSize(type, bytes.data(), length, &w, &h);
            // A GIF is refused only for kNotFound; after any other failure to read its size the
            // import goes on. JPEG and PNG below stop at any failure.
            if (found == kNotFound) return found;
            p.dataSize = length;
            p.segCount = p.segments = SegmentsFor(length);
            break;
        }
        case IMAGE_KIND_JPEG:
        case IMAGE_KIND_PNG:
            if (STATUS found = ReadImageHeaderSize(type, bytes.data(), length, &w, &h)) return found;
            if (type == IMAGE_KIND_JPEG) {
                p.dataSize = length;
                p.segCount = p.segments = SegmentsFor(length);
            } else {
                // dataSize and segCount stay 0 here. A PNG of 25,000 bytes has 0 and 0 in its
                // image header, and 25,000 bytes in 3 segments in the extension.
                p.extension = true;
                p.extensionSize = length;
                p.extensionCount = p.segments = SegmentsFor(length);
            }
            break;
        case 4: /* accepted after the PNG signature; header only */
            if (length < 8 || memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return kBadArgument;
            break;
        default:
            return kBadArgument;
    }
    // Each side is replaced on its own, without scaling the other: width 300 and height 0 for a
    // 600 by 400 image give 300 by 400.
    p.width = width ? width : w;
    p.height = height ? height : h;
    p.wrapped =
        Given(altText) || Given(alignment) || Given(hspace) || Given(vspace) || Given(borderProperties);
    p.altText = altText;
    p.alignment = alignment;
    p.hspace = hspace;
    p.vspace = vspace;
    p.borderWidth = borderWidth;
    p.borderProperties = borderProperties;
    p.session = state->session;
    return WriteGraphic(p, bytes.data(), length, &state->generation);
}

STATUS GenerateCDRecordsFromGraphicBuffer(const BYTE* data, DWORD length, WORD type,
                                          cd_generation_context* context, WORD width, WORD height,
                                          const char* altText, const char* alignment, const char* hspace,
                                          const char* vspace, const char* borderWidth, int noWrap) {
    if (!context) return kBadArgument;
    if (!data || length <= 9) return kNoMemory;
    GraphicPlan p;
    p.type = type;
    WORD w = GRAPHIC_DEFAULT_SIZE, h = GRAPHIC_DEFAULT_SIZE;
    if (type == IMAGE_KIND_GIF || type == IMAGE_KIND_JPEG) {
        STATUS found = ReadImageHeaderSize(type, data, length, &w, &h);
        if (found == kNotFound || (found && type == IMAGE_KIND_JPEG)) return found;
        p.dataSize = length;
        p.segCount = p.segments = SegmentsFor(length);
    } else {
        if (type == IMAGE_KIND_PNG && ReadImageHeaderSize(type, data, length, &w, &h) == kNotFound)
            return kNotFound;
        p.segCount = p.segments = length / IMAGE_SEGMENT_BYTES;
        if (type == IMAGE_KIND_PNG) {
            p.extension = true;
            p.extensionSize = length;
            // Replaces the rounded-down segment count from above. For 25,000 bytes that was 2, and
            // the loop in WriteSegments would stop before the last 4,520 bytes.
            p.extensionCount = p.segments = SegmentsFor(length);
        }
    }
    p.width = width ? width : w;
    p.height = height ? height : h;
    p.wrapped = Given(alignment) && !noWrap;
    // Lets alternate text, border and spacing through when there is no alignment or noWrap is set.
    p.trailers = true;
    p.altText = altText;
    p.alignment = alignment;
    p.hspace = hspace;
    p.vspace = vspace;
    p.borderWidth = borderWidth;
    p.borderColor = true;
    return WriteGraphic(p, data, length, context);
}

STATUS GenerateCDRecordsFromGraphicAttachment(DBHANDLE, NOTEHANDLE note, const char* name, WORD type,
                                              chunkproc_info* state, WORD width, WORD height,
                                              const char* altText, const char* alignment, const char* hspace,
                                              const char* vspace, const char* borderWidth) {
    if (!state) return kBadArgument;
    BLOCKID item;
    STATUS status = FindAttachmentItem(note, name, &item, nullptr);
    if (status) return status;
    std::string bytes;
    if ((status = ReadAttachmentBytes(note, item, &bytes, GRAPHIC_MAX_BYTES)) != kOK) {
        // Only a failed read is logged; an attachment that is not found goes back to the caller as
        // a plain status.
        LogAttachmentReadError(state->session, status, name, note);
        return status;
    }
    const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
    const DWORD length = DWORD(bytes.size());
    GraphicPlan p;
    p.type = type;
    WORD w = 0, h = 0;
    // Starts as a failure so that types other than GIF and JPEG, whose size is not read here, take
    // the fallback below.
    STATUS found = kBadArgument;
    if (type == IMAGE_KIND_GIF || type == IMAGE_KIND_JPEG)
        found = ReadImageHeaderSize(type, data, length, &w, &h);
    if (found == kNotFound) return found;
    // Without a size from the image, the header takes the caller's sides, or the default for a
    // side of 0. When the size was read, the header keeps it and the caller's sides go only to the
    // display size.
    if (found) {
        w = width ? width : GRAPHIC_DEFAULT_SIZE;
        h = height ? height : GRAPHIC_DEFAULT_SIZE;
    }
    p.width = w;
    p.height = h;
    p.dataSize = length;
    p.segCount = p.segments = SegmentsFor(length);
    if (width || height) {
        p.resize = true;
        p.destWidth = width;
        p.destHeight = height;
    }
    // Tests the pointers, not the contents: an empty text still brings BEGIN and END, though
    // WriteTrailers then writes no record for it.
    p.wrapped = altText || alignment || hspace || vspace;
    p.trailers = true;
    p.altText = altText;
    p.alignment = alignment;
    p.hspace = hspace;
    p.vspace = vspace;
    p.borderWidth = borderWidth;
    p.borderColor = true;
    return WriteGraphic(p, data, length, &state->generation);
}

STATUS GenerateCDRecordsFromRemoteImage(void*, void*) { return kOK; }
STATUS GenerateCDRecordsFromWinHttpImage(void*, void*) { return kOK; }

namespace {

// Closes the file on every way out of the function, early returns included; a null file is
// allowed. It must not be copied, since both copies would close the same file.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) fclose(file);
    }
};

/* Canonical (little-endian, packed) image records of a CD file. */
void PutImageHeader(std::vector<BYTE>* out, WORD type, WORD width, WORD height, DWORD size) {
    // The fields fill 20 of the 28 bytes and the rest stay zero. The segment count is derived from
    // the size, so it matches the loop in GenerateCDFileFromGraphicFile, which cuts the image the
    // same way.
    BYTE record[28] = {};
    ByteWriter w(record, sizeof record);
    w.U16(SIG_CD_IMAGEHEADER);
    w.U32(sizeof record);
    w.U16(type);
    w.U16(width);
    w.U16(height);
    w.U32(size);
    w.U32(SegmentsFor(size));
    out->insert(out->end(), record, record + sizeof record);
}

}  // namespace

STATUS GenerateCDFileFromGraphicFile(const char* imagePath, const char* templatePath, const char* outputPath,
                                     WORD type) {
    std::vector<BYTE> image;
    // A null image path joins the read failures and ends as 0xFFFF; only a refused path keeps its
    // own status.
    STATUS status = imagePath ? ReadConfinedFile(imagePath, &image, nullptr) : kUnusable;
    if (status == kNotFound) return kNotFound;
    if (status || image.empty()) return 0xFFFF;

    char resolved[PATH_MAX];
    if (!templatePath || ConfineInputPath(templatePath, resolved, sizeof resolved)) return kNotFound;
    FileCloser templ{fopen(resolved, "rb")};
    if (!templ.file) return kNotFound;
    STATUS created = kOK;
    // Created only after the image is read and the template is open, so a failure in either leaves
    // no output file behind.
    FileCloser out{CreateConfinedFile(outputPath, &created)};
    if (!out.file) return kNotFound;

    /* The template: type word, CDGRAPHIC, CDBITMAPHEADER (the size). */
    const WORD graphicLength = ODSLength(_CDGRAPHIC), bitmapLength = ODSLength(_CDBITMAPHEADER);
    // Read in the template's order: head takes the type word and the graphic record, bitmap the
    // record that follows. A template too short for both is refused.
    std::vector<BYTE> head(2 + graphicLength), bitmap(bitmapLength);
    if (fread(head.data(), 1, head.size(), templ.file) != head.size() ||
        fread(bitmap.data(), 1, bitmap.size(), templ.file) != bitmap.size())
        return kNotFound;
    // The type word shifts the record by 2, so index 26 is byte 24 of the graphic record.
    head[2 + 26 - 2] = CDGRAPHIC_VERSION3; /* Version, after the 6-byte canonical header */
    CDBITMAPHEADER b;
    memset(&b, 0, sizeof b);
    void* at = bitmap.data();
    // Converts the packed file form into the host's structure, whose field offsets may differ, so
    // the bytes cannot simply be cast.
    ODSReadMemory(&at, _CDBITMAPHEADER, &b, 1);

    std::vector<BYTE> file(head);
    const DWORD size = DWORD(image.size());
    // The image header takes the place of the template's bitmap header, which is not copied. The
    // sides come from the template, not from the image.
    PutImageHeader(&file, type, b.Width, b.Height, size);
    for (DWORD done = 0; done < size;) {
        const DWORD n = size - done < IMAGE_SEGMENT_BYTES ? size - done : IMAGE_SEGMENT_BYTES;
        const DWORD even = n + (n & 1);
        BYTE segment[10];
        ByteWriter w(segment, sizeof segment);
        w.U16(SIG_CD_IMAGESEGMENT);
        // The length covers header, data and padding. An image of 10,241 bytes ends in a segment
        // holding 1 byte, padded to 2, with a record length of 12.
        w.U32(sizeof segment + even);
        w.U16(WORD(n));
        w.U16(WORD(even));
        file.insert(file.end(), segment, segment + sizeof segment);
        file.insert(file.end(), image.begin() + done, image.begin() + done + n);
        if (even != n) file.push_back(0);
        done += n;
    }
    if (fwrite(file.data(), 1, file.size(), out.file) != file.size()) return kFileIO;
    return kOK;
}

STATUS WriteBase64Image(const char* base64, DWORD length, cd_generation_context* context, DWORD* decoded) {
    if (decoded) *decoded = 0;
    if (!base64 || !context) return kBadArgument;
    // Room for 3 bytes per started group of 4 characters: 10 characters get 9 bytes. Widening to
    // size_t first keeps the addition from wrapping at the top of the DWORD range.
    std::vector<BYTE> data((size_t(length) + 3) / 4 * 3);
    const DWORD n = B64ToBinaryL(base64, data.data(), length);
    static const BYTE kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The type is taken from the decoded bytes. Each length test comes before its comparison, so a
    // short or empty result reads nothing beyond its end and gives 0. "GIF8" covers both GIF87a
    // and GIF89a.
    const WORD kind = n >= 6 && memcmp(data.data(), "GIF8", 4) == 0           ? IMAGE_KIND_GIF
                      : n >= 8 && memcmp(data.data(), kPng, 8) == 0            ? IMAGE_KIND_PNG
                      : n >= 3 && data[0] == 0xFF && data[1] == 0xD8 ? IMAGE_KIND_JPEG
                                                                               : 0;
    if (!kind) return kBadArgument;
    // Sides of 0 take the image's own size, and with all texts null only the graphic, its header,
    // any extension and the segments are written. An image of 9 bytes or fewer can pass the test
    // above but is refused here.
    STATUS status = GenerateCDRecordsFromGraphicBuffer(data.data(), n, kind, context, 0, 0, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, 1);
    // Set only on success; after any failure the caller sees the 0 stored at the start.
    if (!status && decoded) *decoded = n;
    return status;
}
