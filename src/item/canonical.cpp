/* Canonical and host record forms: the signature table (ODS type and host
 * fixed length of each record), the two conversions and their scratch. */
#include "item/canonical.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <vadav/env.h>

#include "base/bytes.h"
#include "base/status.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

/* Sorted by signature. Host length 0: carried unchanged (no host layout). */
constexpr record_form_info kRecordForms[] = {
    {0x0052, 0, 20},    {0x0059, 912, 32},  {0x0060, 836, 20}, /* SIG_CD_FILESEGMENT */
    {0x0061, 835, 28},                                         /* SIG_CD_FILEHEADER */
    {0x0062, 834, 12},  {0x0063, 822, 72},  {0x006A, 810, 168}, {0x006B, 809, 120},
    {0x006C, 808, 20},  {0x006E, 766, 8},   {0x006F, 766, 8},   {0x0072, 645, 8}, /* as SIG_CD_COLOR */
    {0x007C, 706, 12},                                                            /* SIG_CD_IMAGESEGMENT */
    {0x007D, 705, 32},                                                            /* SIG_CD_IMAGEHEADER */
    {0x007F, 231, 2},                                                             /* SIG_CD_V5HOTSPOTEND */
    {0x0080, 114, 24},                                                            /* SIG_CD_DOCUMENT_PRE_26 */
    {0x0081, 109, 2},                                                             /* SIG_CD_PARAGRAPH */
    {0x0083, 111, 4},                                                             /* SIG_CD_PABREFERENCE */
    {0x0086, 114, 24},                                                            /* SIG_CD_DOCUMENT */
    {0x008C, 72, 6},                                                              /* SIG_CD_LINK */
    {0x008D, 97, 44},                                                             /* SIG_CD_LINKEXPORT */
    {0x0095, 162, 40},                                                            /* SIG_CD_BITMAPHEADER */
    {0x0096, 163, 20},                                                            /* SIG_CD_BITMAPSEGMENT */
    {0x0097, 164, 8},                                                             /* SIG_CD_COLORTABLE */
    {0x0098, 165, 8},                                                             /* SIG_CD_PATTERNTABLE */
    {0x0099, 166, 32},                                                            /* SIG_CD_GRAPHIC */
    {0x009A, 171, 12},                                                            /* SIG_CD_PMMETASEG */
    {0x009B, 172, 12},                                                            /* SIG_CD_WINMETASEG */
    {0x009C, 173, 12},                                                            /* SIG_CD_MACMETASEG */
    {0x009D, 170, 20},                                                            /* SIG_CD_CGMMETA */
    {0x009E, 167, 28},                                                            /* SIG_CD_PMMETAHEADER */
    {0x009F, 168, 28},                                                            /* SIG_CD_WINMETAHEADER */
    {0x00A0, 169, 20},                                                            /* SIG_CD_MACMETAHEADER */
    {0x00A3, 176, 14},                                                            /* SIG_CD_TABLEBEGIN */
    {0x00A4, 177, 18},                                                            /* SIG_CD_TABLECELL */
    {0x00A5, 178, 8},                                                             /* SIG_CD_TABLEEND */
    {0x00A6, 188, 48},                                                            /* SIG_CD_STYLENAME */
    {0x00AA, 231, 2},                                                             /* SIG_CD_HOTSPOTEND */
    {0x00AE, 231, 2},                                                             /* SIG_CD_V4HOTSPOTEND */
    {0x00B7, 343, 28},                                                            /* SIG_CD_LAYOUT */
    {0x00B8, 344, 44},                                                            /* SIG_CD_LAYOUTTEXT */
    {0x00B9, 345, 18},                                                            /* SIG_CD_LAYOUTEND */
    {0x00BA, 346, 44},                                                            /* SIG_CD_LAYOUTFIELD */
    {0x00BC, 359, 6},                                                             /* SIG_CD_PABFORMREF */
    {0x00BD, 360, 28},                                                            /* SIG_CD_ACTIONBAR */
    {0x00C0, 407, 44},                                                            /* SIG_CD_LAYOUTGRAPHIC */
    {0x00C2, 466, 44},                                                            /* SIG_CD_LAYOUTBUTTON */
    {0x00C5, 541, 12},                     /* SIG_CD_TRANSPARENTTABLE */
    {0x00C7, 555, 8},   {0x00CF, 176, 14}, /* SIG_CD_NESTEDTABLEBEGIN */
    {0x00D0, 177, 18},                     /* SIG_CD_NESTEDTABLECELL */
    {0x00D1, 178, 8},                      /* SIG_CD_NESTEDTABLEEND */
    {0x00D2, 645, 8},                      /* SIG_CD_COLOR */
    {0x00D3, 645, 8},                      /* as SIG_CD_COLOR */
    {0x00DD, 577, 6},                      /* SIG_CD_BEGIN */
    {0x00DE, 578, 6},                      /* SIG_CD_END */
    {0x00DF, 579, 4},                      /* SIG_CD_VERTICALALIGN */
    {0x00E0, 580, 4},                      /* SIG_CD_FLOAT */
    {0x00E1, 581, 16},                     /* SIG_CD_TIMERINFO */
    {0x00E2, 582, 4},                      /* SIG_CD_TABLEROWHEIGHT */
    {0xFF5A, 631, 28},                     /* as SIG_CD_HREF */
    {0xFF5B, 631, 28},                     /* as SIG_CD_HREF */
    {0xFF5C, 857, 48},  {0xFF5D, 849, 64},  {0xFF5E, 848, 28},  {0xFF5F, 847, 16},
    {0xFF65, 695, 18}, /* as SIG_CD_BLOBPART */
    {0xFF66, 637, 32}, /* as SIG_CD_EVENT */
    {0xFF68, 909, 16},  {0xFF69, 818, 160}, {0xFF6D, 767, 28},  {0xFF70, 765, 6},
    {0xFF71, 631, 28},                                         /* as SIG_CD_HREF */
    {0xFF73, 756, 28},  {0xFF74, 230, 16},                     /* as SIG_CD_HOTSPOTBEGIN */
    {0xFF75, 629, 12},                                         /* as SIG_CD_TARGET */
    {0xFF76, 728, 32},                                         /* SIG_CD_CAPTION */
    {0xFF77, 722, 44},  {0xFF78, 631, 28},                     /* as SIG_CD_HREF */
    {0xFF79, 719, 120}, {0xFF7A, 708, 26},                     /* SIG_CD_IDNAME */
    {0xFF7B, 708, 26},                                         /* as SIG_CD_IDNAME */
    {0xFF7E, 230, 16},                                         /* SIG_CD_V5HOTSPOTBEGIN */
    {0xFF80, 833, 156}, {0xFF82, 110, 72},                     /* SIG_CD_PABDEFINITION */
    {0xFF84, 112, 36},                                         /* SIG_CD_FIELD_PRE_36 */
    {0xFF85, 113, 8},                                          /* SIG_CD_TEXT */
    {0xFF87, 115, 0},                                          /* SIG_CD_METAFILE */
    {0xFF88, 116, 0},                                          /* SIG_CD_BITMAP */
    {0xFF8A, 118, 40},                                         /* SIG_CD_FIELD */
    {0xFF8B, 119, 6},                                          /* SIG_CD_FONTTABLE */
    {0xFF8E, 117, 48},                                         /* SIG_CD_HEADER */
    {0xFF8F, 68, 12},                                          /* SIG_CD_KEYWORD */
    {0xFF91, 72, 6},                                           /* SIG_CD_LINK2 */
    {0xFF92, 97, 44},                                          /* SIG_CD_LINKEXPORT2 */
    {0xFFA1, 174, 288},                                        /* SIG_CD_DDEBEGIN */
    {0xFFA2, 175, 8},                                          /* SIG_CD_DDEEND */
    {0xFFA7, 218, 20},                                         /* SIG_CD_OLEBEGIN */
    {0xFFA8, 219, 8},                                          /* SIG_CD_OLEEND */
    {0xFFA9, 230, 16},                                         /* SIG_CD_HOTSPOTBEGIN */
    {0xFFAB, 237, 16},                                         /* SIG_CD_BUTTON */
    {0xFFAC, 308, 12},                                         /* SIG_CD_BAR */
    {0xFFAD, 230, 16},                                         /* SIG_CD_V4HOTSPOTBEGIN */
    {0xFFB0, 342, 20},                                         /* SIG_CD_EXT_FIELD */
    {0xFFB1, 482, 12},                                         /* SIG_CD_LSOBJECT */
    {0xFFB2, 492, 6},                                          /* SIG_CD_HTMLHEADER */
    {0xFFB3, 493, 6},                                          /* SIG_CD_HTMLSEGMENT */
    {0xFFBB, 358, 14},                                         /* SIG_CD_PABHIDE */
    {0xFFBE, 340, 24},                                         /* SIG_CD_ACTION */
    {0xFFBF, 350, 52},                                         /* SIG_CD_DOCAUTOLAUNCH */
    {0xFFC1, 379, 48},                                         /* SIG_CD_OLEOBJINFO */
    {0xFFC3, 508, 8},                                          /* SIG_CD_TEXTEFFECT */
    {0xFFC4, 515, 24},                                         /* SIG_CD_STORAGELINK */
    {0xFFC6, 554, 20},  {0xFFC8, 556, 8},   {0xFFC9, 560, 16}, /* SIG_CD_HORIZONTALRULE */
    {0xFFCA, 561, 12},                                         /* SIG_CD_ALTTEXT */
    {0xFFCB, 559, 12},                                         /* SIG_CD_ANCHOR */
    {0xFFCC, 564, 8},                                          /* SIG_CD_HTMLBEGIN */
    {0xFFCD, 565, 8},                                          /* SIG_CD_HTMLEND */
    {0xFFCE, 566, 12},                                         /* SIG_CD_HTMLFORMULA */
    {0xFFDC, 695, 18},                                         /* SIG_CD_BLOBPART */
    {0xFFE3, 583, 140},                                        /* SIG_CD_TABLELABEL */
    {0xFFE4, 113, 8},                                          /* SIG_CD_BIDI_TEXT */
    {0xFFE5, 508, 8},                                          /* SIG_CD_BIDI_TEXTEFFECT */
    {0xFFE6, 621, 46},                                         /* SIG_CD_REGIONBEGIN */
    {0xFFE7, 622, 42},                                         /* SIG_CD_REGIONEND */
    {0xFFE8, 610, 14},                                         /* SIG_CD_TRANSITION */
    {0xFFE9, 742, 16},                                         /* SIG_CD_FIELDHINT */
    {0xFFEA, 611, 64},                                         /* SIG_CD_PLACEHOLDER */
    {0xFFEC, 620, 272},                                        /* SIG_CD_EMBEDDEDOUTLINE */
    {0xFFED, 615, 32},                                         /* SIG_CD_EMBEDDEDVIEW */
    {0xFFEE, 623, 12},                                         /* SIG_CD_CELLBACKGROUNDDATA */
    {0xFFEF, 626, 24},                                         /* SIG_CD_FRAMESETHEADER */
    {0xFFF0, 627, 52},                                         /* SIG_CD_FRAMESET */
    {0xFFF1, 628, 40},                                         /* SIG_CD_FRAME */
    {0xFFF2, 629, 12},                                         /* SIG_CD_TARGET */
    {0xFFF4, 632, 36},                                         /* SIG_CD_MAPELEMENT */
    {0xFFF5, 633, 32},                                         /* SIG_CD_AREAELEMENT */
    {0xFFF6, 631, 28},                                         /* SIG_CD_HREF */
    {0xFFF7, 636, 36},                                         /* SIG_CD_EMBEDDEDCTL */
    {0xFFF8, 561, 12},                                         /* SIG_CD_HTML_ALTTEXT */
    {0xFFF9, 637, 32},                                         /* SIG_CD_EVENT */
    {0xFFFB, 640, 48},                                         /* SIG_CD_PRETABLEBEGIN */
    {0xFFFC, 646, 60},                                         /* SIG_CD_BORDERINFO */
    {0xFFFD, 674, 116},                                        /* SIG_CD_EMBEDDEDSCHEDCTL */
    {0xFFFE, 672, 88},                                         /* SIG_CD_EXT2_FIELD */
    {0xFFFF, 816, 64},                                         /* SIG_CD_EMBEDDEDEDITCTL */
};

constexpr WORD kSigTwoWordsFourLongs = 0x0052;
constexpr size_t kFormCount = sizeof kRecordForms / sizeof kRecordForms[0];
static_assert(
    [] {
        for (const record_form_info& row : kRecordForms)
            if ((row.signature >> 8) != 0 && (row.signature >> 8) != 0xFF) return false;
        return true;
    }(),
    "every signature of the table has an index slot");

/* Every record saved or loaded looks its row up and asks its canonical
 * fixed length: the rows by signature slot (all signatures of the table are
 * 0x00xx or 0xFFxx), laid out at compile time, and the canonical length of
 * each row's ODS type, asked once. */
constexpr size_t SlotOf(WORD signature) { return ((signature >> 8) ? 256 : 0) + (signature & 0xFF); }

/* Each slot's row number plus one; 0 where no row has the signature. */
constexpr auto kRowBySlot = [] {
    std::array<unsigned char, 512> rows{};
    for (size_t i = 0; i < kFormCount; ++i) rows[SlotOf(kRecordForms[i].signature)] = (unsigned char)(i + 1);
    return rows;
}();
static_assert(kFormCount < 256, "a row number fits a slot");

const record_form_info* RowFor(WORD signature) {
    const WORD high = signature >> 8;
    if (high != 0 && high != 0xFF) return nullptr;
    const unsigned char row = kRowBySlot[SlotOf(signature)];
    return row ? &kRecordForms[row - 1] : nullptr;
}

const WORD* CanonicalLengths() {
    static const auto lengths = [] {
        std::array<WORD, kFormCount> built{};
        for (size_t i = 0; i < kFormCount; ++i) built[i] = ODSLength(kRecordForms[i].ods_type);
        return built;
    }();
    return lengths.data();
}

/* The resource records (CDRESOURCE layout): hint and data lengths at the
 * same offsets in both forms. */
constexpr size_t kResFlags = 4, kResType = 8, kResLength1 = 12, kResServerHint = 14, kResFileHint = 16;

bool Carried(const record_form_info* info) { return !info || info->host_length == 0; }

WORD CanonicalFixed(const record_form_info* info) {
    if (info->signature == kSigTwoWordsFourLongs) return WORD(2 * ODSLength(_WORD) + 4 * ODSLength(_DWORD));
    return CanonicalLengths()[info - kRecordForms];
}

char* TakeBlock(record_form_scratch* scratch, char** slot) {
    if (!*slot) {
        *slot = scratch->session
                    ? static_cast<char*>(ORVEK_ALLOC(scratch->session, RECORD_SCRATCH_SIZE, FALSE))
                    : static_cast<char*>(std::malloc(RECORD_SCRATCH_SIZE));
    }
    return *slot;
}

void GiveBlock(record_form_scratch* scratch, char** slot) {
    if (!*slot) return;
    if (scratch->session)
        ORVEK_FREE(scratch->session, *slot);
    else
        std::free(*slot);
    *slot = nullptr;
}

void ReportDamaged(WORD signature, DWORD length, WORD fixed) {
    AddInLogMessageText("Damaged rich text record of type %u: length %lu is below its fixed part of %u bytes",
                        kOK, unsigned(signature), (unsigned long)length, unsigned(fixed));
}

/* Converts the fixed part and what the special conversions read behind it.
 * `from` is the record in the source form, `to` the output; fs and ts are
 * the fixed lengths of the two forms. Returns the bytes consumed behind the
 * fixed part (the same in both forms). */
DWORD ConvertFixed(const record_form_info* info, const char* from, char* to, DWORD length, WORD fs, WORD ts,
                   bool toHost) {
    auto convert = [toHost](const char*& src, char*& dst, WORD type, WORD count) {
        void* s = const_cast<char*>(src);
        void* d = dst;
        if (toHost) {
            ODSReadMemory(&s, type, d, count);
            dst += ODSHostLength(type) * count;
            src = static_cast<char*>(s);
        } else {
            ODSWriteMemory(&d, type, s, count);
            src += ODSHostLength(type) * count;
            dst = static_cast<char*>(d);
        }
    };
    const char* src = from;
    char* dst = to;
    if (info->signature == kSigTwoWordsFourLongs) {
        convert(src, dst, _WORD, 1);
        convert(src, dst, _WORD, 1);
        convert(src, dst, _DWORD, 4);
        return 0;
    }
    {
        /* The fixed part; the cursors start again behind it below. */
        void* s = const_cast<char*>(src);
        void* d = dst;
        if (toHost)
            ODSReadMemory(&s, info->ods_type, d, 1);
        else
            ODSWriteMemory(&d, info->ods_type, s, 1);
    }

    /* Behind the fixed part. */
    DWORD rest = length - fs;
    DWORD used = 0;
    src = from + fs;
    dst = to + ts;
    auto copy = [&](DWORD n) {
        n = std::min(n, rest - used);
        std::memcpy(dst, src, n);
        src += n;
        dst += n;
        used += n;
    };
    auto field = [&](WORD type, WORD count) {
        DWORD n = DWORD(ODSLength(type)) * count;
        if (rest - used < n) return false;
        convert(src, dst, type, count);
        used += n;
        return true;
    };

    switch (info->ods_type) {
        case _CDPABDEFINITION:
            /* Margin words, then up to two double words. */
            if (rest >= 12 && field(_WORD, 6) && rest >= 16 && field(_DWORD, 1) && rest >= 20)
                field(_DWORD, 1);
            break;
        case _CDSTYLENAME:
            if (rest >= 2) field(_WORD, 1);
            break;
        case _CDRESOURCE: {
            const ByteView fixed(from, length);
            WORD serverHint = fixed.U16Or(kResServerHint, 0);
            WORD fileHint = fixed.U16Or(kResFileHint, 0);
            WORD mainLength = fixed.U16Or(kResLength1, 0);
            if (serverHint) copy(serverHint);
            if (fileHint) copy(fileHint);
            switch (fixed.U16Or(kResType, 0)) {
                case CDRESOURCE_TYPE_URL:
                case CDRESOURCE_TYPE_ACTION:
                    copy(mainLength);
                    break;
                case CDRESOURCE_TYPE_NOTELINK:
                    if (fixed.U32Or(kResFlags, 0) & CDRESOURCE_FLAGS_NOTELINKINLINE)
                        field(_NOTELINK, 1);
                    else
                        field(_WORD, 1);
                    copy(mainLength);
                    break;
                case CDRESOURCE_TYPE_NAMEDELEMENT:
                    field(_TIMEDATE, 1);
                    copy(mainLength);
                    break;
                default:
                    break;
            }
            break;
        }
        default:
            break;
    }
    return used;
}

/* Writes the record length where the record's header keeps it (a record of
 * `size` bytes of room). A byte-form header cannot hold more than 255: false
 * then. */
bool PutLength(char* record, DWORD size, WORD signature, DWORD length, bool host) {
    if ((signature & 0xFF00) == 0xFF00) return PutU16(record, size, 2, (WORD)length);
    BYTE form = ByteView(record, size).U8Or(1, 0);
    if (form != 0) return length <= 0xFF && PutU8(record, size, 1, (BYTE)length);
    return PutU32(record, size, host ? 4 : 2, length);
}

char* Convert(record_form_scratch* scratch, char* record, WORD signature, DWORD* length, bool toHost) {
    if (!scratch || !record || !length || *length >= RECORD_CONVERT_REFUSED) return nullptr;
    char* out = TakeBlock(scratch, &scratch->record_conversion_buffer);
    if (!out) return nullptr;
    const DWORD L = *length;
    const record_form_info* info = RowFor(signature);
    if (Carried(info)) {
        std::memcpy(out, record, L);
        return out;
    }
    const WORD H = info->host_length;
    const WORD C = CanonicalFixed(info);
    const WORD fs = toHost ? C : H;
    const WORD ts = toHost ? H : C;
    if (L < fs) {
        ReportDamaged(signature, L, fs);
        return nullptr;
    }
    const char* from = record;
    if (!toHost) {
        /* The writer works on its own copy of the host record. */
        char* copy = TakeBlock(scratch, &scratch->record_copy_buffer);
        if (!copy) return nullptr;
        std::memcpy(copy, record, L);
        from = copy;
    }
    DWORD used = ConvertFixed(info, from, out, L, fs, ts, toHost);
    if (fs + used < L) std::memcpy(out + ts + used, from + fs + used, L - fs - used);
    DWORD newLength = L + ts - fs;
    if (H != C) {
        if (!PutLength(out, RECORD_SCRATCH_SIZE, signature, newLength, toHost)) {
            ReportDamaged(signature, L, fs);
            return nullptr;
        }
        *length = newLength;
    }
    return out;
}

}  // namespace

const record_form_info* FindRecordForm(WORD signature) { return RowFor(signature); }

WORD NonCanonicalLength(WORD signature, WORD length) {
    const record_form_info* info = RowFor(signature);
    return Carried(info) ? length : info->host_length;
}

namespace {

/* Whether records of the row read the same in both forms. Canonical forms
 * are packed little-endian: on a little-endian host a fixed part as long in
 * both forms has no padding, so every field lies at the same offset with the
 * same bytes, and the words converted behind it (definitions, resources) are
 * copied as they are. */
bool SameRow(const record_form_info* info) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /* Asked for every record saved: each row's answer, worked out once. */
    static const auto same = [] {
        std::array<bool, kFormCount> built{};
        for (size_t i = 0; i < kFormCount; ++i)
            built[i] =
                Carried(&kRecordForms[i]) || kRecordForms[i].host_length == CanonicalFixed(&kRecordForms[i]);
        return built;
    }();
    return !info || same[size_t(info - kRecordForms)];
#else
    (void)info;
    return false;
#endif
}

}  // namespace

bool SameInBothForms(WORD signature) { return SameRow(RowFor(signature)); }

namespace {

using slot_facts = record_slot_facts;
using slot_table = std::array<slot_facts, 512>;

/* The table once built: read without the guard of a function's static, as
 * every record loaded and saved asks it. */
std::atomic<const slot_table*> built_slot_facts{nullptr};

/* Built on first use; kept out of line, so that the saver's look-up does not
 * carry the building's frame. */
[[gnu::noinline]] const slot_table& BuildSlotFacts() {
    static const slot_table facts = [] {
        slot_table built{};
        for (WORD high : {WORD(0), WORD(0xFF00)})
            for (WORD low = 0; low < 256; ++low) {
                const record_form_info* info = RowFor(WORD(high | low));
                built[SlotOf(WORD(high | low))] = {Carried(info) ? WORD(0) : info->host_length,
                                                   SameRow(info)};
            }
        return built;
    }();
    built_slot_facts.store(&facts, std::memory_order_release);
    return facts;
}

}  // namespace

WORD HostFixedLength(WORD signature, WORD length, bool* same) {
    const WORD high = signature >> 8;
    if (high != 0 && high != 0xFF) {
        *same = SameRow(nullptr);
        return length;
    }
    /* Asked for every record loaded and saved: one look-up. */
    const slot_table* facts = built_slot_facts.load(std::memory_order_acquire);
    const slot_facts& slot = (facts ? *facts : BuildSlotFacts())[SlotOf(signature)];
    *same = slot.same;
    return slot.host_length ? slot.host_length : length;
}

const record_slot_facts* RecordSlotFacts() {
    const slot_table* facts = built_slot_facts.load(std::memory_order_acquire);
    return (facts ? *facts : BuildSlotFacts()).data();
}

WORD CanonicalLength(WORD signature, WORD length) {
    const record_form_info* info = RowFor(signature);
    return info ? CanonicalFixed(info) : length;
}

char* ConvertToCanonicalData(record_form_scratch* scratch, char* record, WORD signature, DWORD* length) {
    /* Both blocks are taken up front: a refusal for want of memory leaves
     * whatever was taken with the item. */
    if (scratch && length && *length < RECORD_CONVERT_REFUSED &&
        (!TakeBlock(scratch, &scratch->record_conversion_buffer) ||
         !TakeBlock(scratch, &scratch->record_copy_buffer)))
        return nullptr;
    return Convert(scratch, record, signature, length, false);
}

char* ConvertFromCanonicalData(record_form_scratch* scratch, char* record, WORD signature, DWORD* length) {
    return Convert(scratch, record, signature, length, true);
}

void ReleaseRecordFormScratch(record_form_scratch* scratch) {
    if (!scratch) return;
    GiveBlock(scratch, &scratch->record_conversion_buffer);
    GiveBlock(scratch, &scratch->record_copy_buffer);
}
