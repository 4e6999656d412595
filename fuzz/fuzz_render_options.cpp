// libFuzzer target for the render options: the first byte picks the flavour
// and the kind of output, the rest is a render-option string read into a
// fresh context, which is then cleaned up.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_session.h"
#include "render/render.h"

namespace {

const char* const kFormats[] = {"HTML",        "XHTML 1.0 Strict", "Plain Text",
                                "Passthrough", "HTML 4.01",        nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65535) return 0;
    LSXLsiSession* session = FuzzSession();
    const uint8_t pick = data[0];
    std::string options(reinterpret_cast<const char*>(data + 1), size - 1);
    xml_properties_info* ctx = NewXMLProperties(session);
    if (!ctx) return 0;
    const int mime = pick & 0x08 ? 1 : 0, toFile = pick & 0x10 ? 1 : 0;
    if (pick & 0x20) ctx->render_flags_5 |= 0x200; /* EPUB */
    PreprocessXMLProperties(session, ctx, 0, mime, kFormats[pick % 6], options.c_str(), (WORD)options.size(),
                            toFile, toFile ? "/tmp/out.mht" : nullptr);
    if (ctx->option_count > 40 || ctx->max_line_length > 0xFFFF || ctx->tab_width > 80) __builtin_trap();
    if (ctx->html_flavour != 0 && ctx->html_flavour != 2 && ctx->html_flavour != 4) __builtin_trap();
    if (pick & 0x40) {
        ResetXMLProperties(session, ctx);
        PreprocessXMLProperties(session, ctx, 0, mime, kFormats[(pick >> 3) % 6], options.c_str(),
                                (WORD)options.size(), toFile, nullptr);
    }
    ReleaseXMLProperties(session, ctx);
    return 0;
}
