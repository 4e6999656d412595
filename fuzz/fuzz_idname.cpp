// libFuzzer target for element identity records: the first byte picks
// auto-quoting and a style buffer, the rest is an IDNAME record handed to
// CalculateXMLIDName in a buffer of exactly its size, and to the auto-quoting
// on its own. Nothing may be read past the record, and the attributes written
// (when the free text is auto-quoted or absent) leave no quote open.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_session.h"
#include "render/idname.h"
#include "render/render.h"

namespace {

bool Plain(const std::string& text) {
    for (char c : text)
        if ((unsigned char)c < 0x20) return false;
    return true;
}

// Attribute text as a tag holds it: quotes only around values.
bool Balanced(const char* text, size_t n) {
    char quote = 0;
    for (size_t i = 0; i < n; i++) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '=' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\'')) {
            quote = text[++i];
        } else if (c == '"' || c == '\'') {
            return false;
        }
    }
    return quote == 0;
}

xml_properties_info* Context(LSXLsiSession* session) {
    static xml_properties_info* ctx = [session] {
        xml_properties_info* made = NewXMLProperties(session);
        PreprocessXMLProperties(session, made, 0, 0, "HTML", "", 0, 0, nullptr);
        BindPageBuffer(made, 4096);
        return made;
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    LSXLsiSession* session = FuzzSession();
    xml_properties_info* ctx = Context(session);
    const uint8_t mode = data[0];
    std::vector<BYTE> record(data + 1, data + size);
    ctx->render_flags_3 = (mode & 1) ? (ctx->render_flags_3 | 0x2) : (ctx->render_flags_3 & ~0x2u);
    BindPageBuffer(ctx, 4096);
    strcpy(ctx->page_buffer, "<x");
    ctx->out.cursor[2] = 2;
    char style[64];
    CalculateXMLIDName(record.data(), (DWORD)record.size(), ctx, nullptr, (mode & 2) ? style : nullptr,
                       (mode & 2) ? sizeof style : 0);
    const size_t extra = record.size() >= 14 ? (size_t)(record[12] | record[13] << 8) : 0;
    const std::string page(ctx->page_buffer, ctx->out.cursor[2]);
    const bool cut = ctx->out.cut != 0;
    ctx->out.cut = 0;
    // The stored texts are escaped, so their attributes balance; the author's
    // extra text is written as given (auto-quoting only helps it). Checked
    // byte by byte on pages without LMBCS group bytes, whose trailing bytes
    // may be any byte, a quote too.
    if (!cut && extra == 0 && Plain(page) && !Balanced(page.data() + 2, page.size() - 2)) __builtin_trap();

    std::vector<char> text(data + 1, data + size);
    std::vector<char> quoted(AutoQuotedSize(text.data(), text.size()));
    const size_t n = AutoQuoteAttributes(text.data(), text.size(), quoted.data(), quoted.size());
    if (n >= quoted.size()) __builtin_trap();
    if (Plain(std::string(text.begin(), text.end())) && !Balanced(quoted.data(), n)) __builtin_trap();
    return 0;
}
