// libFuzzer target for text runs and the output stage: the first bytes pick
// the options, the font, the page size and the encoding; the rest is the
// text of a run rendered with ProcessXMLText and then encoded and delivered
// into a small page. Nothing may be written past the page.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "render/render.h"

namespace {

const char* const kOptions[] = {
    "MakeURLHotspots=Yes",
    "MakeURLHotspots=Yes OutputToEvent=100",
    "UseXMLEntities=Yes PreserveTabs=2 SupportRoundtrip=Yes",
    "StandardFontTags=Yes PreserveSpaces=No",
    "ContentTransferEncoding=quoted-printable MaxLineLength=40",
    "JSON=Yes OutputToEvent=200 OutputAllToEvent=Yes",
    "FormulaLanguage=Yes AddNewlines=CRLF",
    "ICS=Yes MaxLineLength=76",
    "ContentTransferEncoding=base64",
    "Translation=Yes Charset=utf-8 MaxLineLength=30",
};
constexpr size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];
const char* const kFaces[] = {"Default Sans Serif", "Wingdings", "Webdings", "Symbol",
                              "Wingdings 2",        "Courier"};

// An item whose font table names faces 0 to 5 as above.
OrvekRTItem* FuzzItem(LSXLsiSession* session) {
    static OrvekRTItem* item = [session] {
        OrvekRTItem* made = new OrvekRTItem(session);
        for (BYTE i = 0; i < 6; i++) {
            made->internal->font_faces[i].Face = i;
            strcpy(made->internal->font_faces[i].Name, kFaces[i]);
        }
        made->internal->font_face_count = 6;
        return made;
    }();
    return item;
}

size_t delivered = 0;

STATUS CollectPortion(void*, char* text, WORD length) {
    if (length && !text) __builtin_trap();
    delivered += length;
    return 0;
}

constexpr uint8_t kCanary = 0x5A;
constexpr size_t kCanaryBytes = 256;

void CheckPage(const xml_properties_info* ctx) {
    if (ctx->out.cursor[2] >= ctx->page_buffer_size) __builtin_trap();
    for (size_t i = 0; i < kCanaryBytes; i++)
        if ((uint8_t)ctx->out.page[ctx->page_buffer_size + i] != kCanary) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 60000) return 0;
    LSXLsiSession* session = FuzzSession();
    const std::string options = kOptions[data[0] % kOptionCount];
    const BYTE face = data[1] % 6, attributes = data[1] & 0xB7;
    const DWORD pageSize = 64 + (DWORD)data[2] * 64;  // 64 .. 16,384 bytes
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

    xml_properties_info* ctx = NewXMLProperties(session);
    if (!ctx) return 0;
    PreprocessXMLProperties(session, ctx, 0, data[3] & 1, data[3] & 2 ? "XHTML" : "HTML", options.c_str(),
                            (WORD)options.size(), 0, nullptr);
    BindPageBuffer(ctx, pageSize);
    memset(ctx->out.page + pageSize, kCanary, kCanaryBytes);
    ctx->item = FuzzItem(session);
    ctx->chunk_view.act_on_text = CollectPortion;
    ctx->base_font = FONTID_MAKE(1, 0, 0, 10);

    // One text record of the run, then a paragraph.
    std::vector<char> record(8 + text.size() + 1, 0);
    const DWORD length = (DWORD)(8 + text.size());
    StoreU16(record.data(), SIG_CD_TEXT);
    StoreU16(record.data() + 2, (WORD)(length > 0xFFFF ? 0xFFFF : length));
    record[4] = (char)face;
    record[5] = (char)attributes;
    record[7] = 10;
    memcpy(record.data() + 8, text.data(), text.size());
    record_storage run, paragraph;
    char paragraphBytes[3] = {(char)0x81, 2, 0};
    run.record_type = SIG_CD_TEXT;
    run.record_length = length;
    run.sequence = 1;
    run.data = record.data();
    paragraph.record_type = SIG_CD_PARAGRAPH;
    paragraph.record_length = 2;
    paragraph.sequence = 2;
    paragraph.data = paragraphBytes;
    run.next = &paragraph;
    paragraph.prev = &run;
    ctx->current_record = &run;
    ctx->last_record = &paragraph;

    ProcessXMLText(ctx, 0, data[3] & 4);
    CheckPage(ctx);
    FlushXMLPage(ctx, 0, 0);
    CheckPage(ctx);
    ProcessHTMLEncoding(ctx, 1);
    CheckPage(ctx);
    FlushLastXMLPage(ctx);
    CheckPage(ctx);

    run.next = nullptr;
    paragraph.prev = nullptr;
    run.data = paragraph.data = nullptr;
    ReleaseXMLProperties(session, ctx);
    return 0;
}
