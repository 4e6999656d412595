// Compound-text contexts: text paragraphs gathered and written as CD
// records on close; a note is never rendered through its form here (that
// takes the server's own renderer).
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <vadav/compound.h>
#include <vadav/item.h>

namespace {

struct Context {
    NOTEHANDLE note;
    std::string item;
    std::vector<BYTE> records; /* canonical: little-endian words, even lengths */
};

void Word(std::vector<BYTE>& out, WORD w) {
    out.push_back(BYTE(w & 0xFF));
    out.push_back(BYTE(w >> 8));
}

void Paragraph(std::vector<BYTE>& out) {
    out.push_back(BYTE(SIG_CD_PARAGRAPH & 0xFF));
    out.push_back(2);
}

/* One text record of at most 65000 bytes, padded to an even length. */
void Text(std::vector<BYTE>& out, FONTID font, const char* text, size_t length) {
    while (length) {
        const size_t n = length < 65000 ? length : 65000;
        Word(out, SIG_CD_TEXT);
        Word(out, WORD(8 + n));
        Word(out, WORD(font & 0xFFFF));
        Word(out, WORD(font >> 16));
        out.insert(out.end(), text, text + n);
        if (n % 2) out.push_back(0);
        text += n;
        length -= n;
    }
}

std::mutex contexts_lock;
std::map<DHANDLE, Context> contexts;
DHANDLE next_context = 0x70000001;

bool Known(DHANDLE context) {
    std::lock_guard<std::mutex> hold(contexts_lock);
    return contexts.count(context) != 0;
}

}  // namespace

STATUS CompoundTextCreate(NOTEHANDLE note, const char* itemName, DHANDLE* retContext) {
    if (!retContext) return ERR_BAD_PARAM;
    *retContext = NULLHANDLE;
    if (!note || !itemName || !*itemName) return ERR_BAD_PARAM;
    std::lock_guard<std::mutex> hold(contexts_lock);
    try {
        contexts[next_context] = Context{note, itemName, {}};
    } catch (...) {
        return ERR_MEMORY;
    }
    *retContext = next_context++;
    return NOERROR;
}

STATUS CompoundTextAddTextExt(DHANDLE context, DWORD, FONTID font, const char* text, DWORD length,
                              const char* lineDelimiter, DWORD, void*) {
    if (!text && length) return ERR_BAD_PARAM;
    std::lock_guard<std::mutex> hold(contexts_lock);
    auto found = contexts.find(context);
    if (found == contexts.end()) return ERR_INVALID_HANDLE;
    std::vector<BYTE>& out = found->second.records;
    try {
        if (out.empty()) Paragraph(out);
        const std::string all(text ? text : "", length);
        const std::string cut = lineDelimiter ? lineDelimiter : "";
        size_t at = 0;
        for (size_t next; !cut.empty() && (next = all.find(cut, at)) != std::string::npos; at = next + cut.size()) {
            Text(out, font, all.data() + at, next - at);
            Paragraph(out);
        }
        Text(out, font, all.data() + at, all.size() - at);
    } catch (...) {
        return ERR_MEMORY;
    }
    return NOERROR;
}

STATUS CompoundTextAddParagraphExt(DHANDLE context, DWORD, FONTID font, const char* text, DWORD length, void*) {
    if (!text && length) return ERR_BAD_PARAM;
    std::lock_guard<std::mutex> hold(contexts_lock);
    auto found = contexts.find(context);
    if (found == contexts.end()) return ERR_INVALID_HANDLE;
    try {
        Paragraph(found->second.records);
        Text(found->second.records, font, text, length);
    } catch (...) {
        return ERR_MEMORY;
    }
    return NOERROR;
}

STATUS CompoundTextAddRenderedNote(DHANDLE context, NOTEHANDLE, NOTEHANDLE, DWORD) {
    if (!Known(context)) return ERR_INVALID_HANDLE;
    return ERR_NOT_SUPPORTED;
}

STATUS CompoundTextClose(DHANDLE context, DHANDLE* retBuffer, DWORD* retSize, char* retFile, WORD fileSize) {
    if (retBuffer) *retBuffer = NULLHANDLE;
    if (retSize) *retSize = 0;
    if (retFile && fileSize) retFile[0] = '\0';
    Context closed;
    {
        std::lock_guard<std::mutex> hold(contexts_lock);
        auto found = contexts.find(context);
        if (found == contexts.end()) return ERR_INVALID_HANDLE;
        closed = std::move(found->second);
        contexts.erase(found);
    }
    if (closed.records.empty()) return NOERROR;
    return NSFItemAppend(closed.note, 0, closed.item.c_str(), (WORD)closed.item.size(), TYPE_COMPOSITE,
                         closed.records.data(), closed.records.size());
}

void CompoundTextDiscard(DHANDLE context) {
    std::lock_guard<std::mutex> hold(contexts_lock);
    contexts.erase(context);
}
