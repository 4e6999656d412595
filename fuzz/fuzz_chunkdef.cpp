// libFuzzer target for chunk definitions: the input is a definition; when it
// parses, its canonical text parses again to the same canonical text, and a
// fixed record chain (text, paragraphs, tables with a nested one, hotspots,
// brackets, a large paragraph, an image) is walked with the definition by
// the probe (operation 1) and the record bytes (operation 83).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "fuzz_session.h"

namespace {

std::string Canonical(const chunkdef_info* chain) {
    char text[CHUNKDEF_CANONICAL_SIZE];
    if (CalculateDefinitionText(chain, text, sizeof text) < 0) __builtin_trap();  // parsed chains fit
    return text;
}

/* Host-form records, each in an array of exactly its length (so a read past
 * a record is a read past its allocation). */
class FixedChain {
public:
    // The records are added in document order, since each one is linked behind the last. They
    // cover properly nested and bracketed content first and truncated records last, so a
    // definition can match ordinary targets before the walk reaches the short ones.
    FixedChain() {
        PabDef();
        Short(SIG_CD_PABREFERENCE, {0, 1});
        Text("Dear Sir");
        Short(SIG_CD_PARAGRAPH, {});
        Short(SIG_CD_TABLEBEGIN, std::vector<BYTE>(12, 0));
        Cell(0, 0);
        Text("a");
        Cell(0, 1);
        // The nested table starts after cell (0, 1) and ends before cell (1, 0), so it lies wholly
        // inside the outer table's second cell.
        Short(SIG_CD_NESTEDTABLEBEGIN, std::vector<BYTE>(12, 0));
        Cell(0, 0, SIG_CD_NESTEDTABLECELL);
        Text("n");
        Short(SIG_CD_NESTEDTABLEEND, std::vector<BYTE>(6, 0));
        Cell(1, 0);
        Text("b");
        Short(SIG_CD_TABLEEND, std::vector<BYTE>(6, 0));
        Hotspot(HOTSPOTREC_TYPE_POPUP, 0);
        Text("popup");
        Short(SIG_CD_HOTSPOTEND, {});
        Bracket(SIG_CD_BEGIN, SIG_CD_TEXT);
        Text("x");
        Bracket(SIG_CD_END, SIG_CD_TEXT);
        // The two large-paragraph records, with flags 1 and 2, stand around the paragraph
        // reference and the text between them.
        Large(1);
        Short(SIG_CD_PABREFERENCE, {0, 1});
        Text("inside");
        Large(2);
        Bracket(SIG_CD_BEGIN, SIG_CD_PRETABLEBEGIN);
        Word(SIG_CD_PRETABLEBEGIN, std::vector<BYTE>(sizeof(CDPRETABLEBEGIN) - 4, 0));
        Bracket(SIG_CD_END, SIG_CD_PRETABLEBEGIN);
        Short(SIG_CD_TABLEBEGIN, std::vector<BYTE>(12, 0));
        Cell(0, 0);
        Short(SIG_CD_TABLEEND, std::vector<BYTE>(6, 0));
        // The words at body offsets 0 and 10 both hold 2, the lengths of the texts "t1" and "n1"
        // that follow the 22 bytes before them.
        Word(SIG_CD_IDNAME, std::vector<BYTE>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0,   2,   0,   0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 't', '1', 'n', '1'});
        Bracket(SIG_CD_BEGIN, SIG_CD_GRAPHIC);
        Long(SIG_CD_GRAPHIC, sizeof(CDGRAPHIC));
        Long(SIG_CD_IMAGEHEADER, sizeof(CDIMAGEHEADER));
        Long(SIG_CD_IMAGESEGMENT, 16);
        Bracket(SIG_CD_END, SIG_CD_GRAPHIC);
        Word(SIG_CD_FIELD, std::vector<BYTE>(40, 0));
        Text("");
        /* Records cut short: every field a matcher reads lies beyond them. */
        Word(SIG_CD_V4HOTSPOTBEGIN, {});
        Short(SIG_CD_TABLECELL, {});
        Word(SIG_CD_PABDEFINITION, {1, 0});
        Short(SIG_CD_BEGIN, {});
        Word(SIG_CD_TEXT, {});
    }

    record_storage* first() { return nodes_.empty() ? nullptr : &nodes_[0]; }

private:
    // Relinks the whole chain from the start: growing nodes_ can move every node, which would
    // leave older prev and next pointers dangling. Sequence numbers start at 1. A copy of the
    // object would still point into the original's nodes and bytes.
    void Link() {
        for (size_t i = 0; i < nodes_.size(); ++i) {
            record_storage& n = nodes_[i];
            n.data = reinterpret_cast<char*>(data_[i].data());
            n.record_length = DWORD(data_[i].size());
            n.record_type = Signature(data_[i]);
            n.sequence = DWORD(i + 1);
            n.prev = i ? &nodes_[i - 1] : nullptr;
            n.next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
        }
    }
    // A second byte of 0xFF belongs to a two-byte signature, so a record starting 0x85 0xFF has
    // type 0xFF85. Otherwise that byte is not part of the type: in a table begin it is the length,
    // 14, and the first byte alone is the type.
    static WORD Signature(const std::vector<BYTE>& r) {
        return r.size() > 1 && r[1] == 0xFF ? LoadU16(r.data()) : r[0];
    }
    // The length byte counts the two header bytes, so a 12-byte body gives 14. A body must stay
    // under 253 bytes: at 253 the length would be 0xFF and Signature would take the record for a
    // word-length one, and beyond that it wraps.
    void Short(WORD signature, std::vector<BYTE> body) {
        std::vector<BYTE> r{BYTE(signature), BYTE(body.size() + 2)};
        r.insert(r.end(), body.begin(), body.end());
        Push(std::move(r));
    }
    // The length word counts the four header bytes as well as the body.
    void Word(WORD signature, std::vector<BYTE> body) {
        std::vector<BYTE> r(4);
        StoreU16(r.data(), signature);
        StoreU16(r.data() + 2, WORD(body.size() + 4));
        r.insert(r.end(), body.begin(), body.end());
        Push(std::move(r));
    }
    // Here length is that of the whole record, header included, and must be at least 8 because the
    // 32-bit length field occupies bytes 4 to 7. The rest stays zero.
    void Long(WORD signature, size_t length) {
        std::vector<BYTE> r(length, 0);
        StoreU16(r.data(), signature);
        StoreU32(r.data() + 4, DWORD(length));
        Push(std::move(r));
    }
    // Four style bytes precede the characters, and no terminator is stored: "a" gives 4 + 4 + 1 =
    // 9 bytes.
    void Text(const char* text) {
        std::vector<BYTE> body(4, 0);
        body[0] = 1;
        body[3] = 10;
        body.insert(body.end(), text, text + strlen(text));
        Word(SIG_CD_TEXT, body);
    }
    void PabDef() {
        std::vector<BYTE> body(80, 0);
        StoreU16(body.data(), 1);
        StoreU16(body.data() + 10, 1440);
        StoreU16(body.data() + 14, 1440);
        Word(SIG_CD_PABDEFINITION, body);
    }
    void Cell(BYTE row, BYTE column, WORD signature = SIG_CD_TABLECELL) {
        std::vector<BYTE> body(sizeof(CDTABLECELL) - 2, 0);
        body[0] = row;
        body[1] = column;
        Short(signature, body);
    }
    // In host form the 32-bit flags are aligned, so they go at body offset 4 and not directly
    // behind the type.
    void Hotspot(WORD type, DWORD flags) {
        std::vector<BYTE> body(sizeof(CDHOTSPOTBEGIN) - 4, 0);
        StoreU16(body.data(), type);
        StoreU32(body.data() + 4, flags);
        Word(SIG_CD_HOTSPOTBEGIN, body);
    }
    void Bracket(WORD signature, WORD bracketed) {
        std::vector<BYTE> body(4, 0);
        StoreU16(body.data() + 2, bracketed);
        Short(signature, body);
    }
    void Large(WORD flags) {
        std::vector<BYTE> body(sizeof(CDLARGEPARAGRAPH) - 4, 0);
        StoreU16(body.data() + 2, flags);
        Word(SIG_CD_LARGE_PARAGRAPH, body);
    }
    void Push(std::vector<BYTE> r) {
        data_.push_back(std::move(r));
        nodes_.emplace_back();
        Link();
    }

    // Both vectors grow together in Push: data_[i] owns the bytes that nodes_[i].data points to.
    std::vector<std::vector<BYTE>> data_;
    std::vector<record_storage> nodes_;
};

// Parses the text anew for each walk, because the levels are attached to this walk's own chunk. A
// definition that does not parse returns before the state and paragraph index are allocated, so
// there is nothing to release.
void Walk(LSXLsiSession* session, record_storage* first, const std::string& text, WORD operation, DWORD a1) {
    OrvekRTChunk chunk(session, nullptr);
    DWORD simple = 0;
    chunk.internal->levels = ParseDefinition(session, 0, nullptr, text.c_str(), &simple);
    if (!chunk.internal->levels) return;
    chunk.internal->simple = simple;
    chunkproc_info* state = new chunkproc_info();
    state->session = session;
    state->chunk = &chunk;
    state->operation = operation;
    state->operand1 = a1;
    state->pabdefs = NewPabdefIndex();
    PrepareWalkLevels(state, chunk.internal->levels, nullptr);
    // A complete text record of length 8 with style bytes but no characters, the same bytes that
    // Text("") builds.
    const BYTE empty[CDTEXT_RECORD_SIZE] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
    WalkChunk(state, first, empty);
    DeletePabdefIndex(state->pabdefs);
    delete state;
}

// Text that does not parse ends the check at once, so neither the HTML parser nor the walks see
// it.
void CheckDefinition(const std::string& text) {
    DWORD simple = 0;
    chunkdef_info* chain = ParseDefinition(nullptr, 0, nullptr, text.c_str(), &simple);
    if (!chain) return;
    std::string canonical = Canonical(chain);
    DWORD again_simple = 0;
    chunkdef_info* again = ParseDefinition(nullptr, 0, nullptr, canonical.c_str(), &again_simple);
    // The null test comes first so that Canonical is not handed a failed parse. The simple flag
    // must survive the round trip too, not just the text.
    if (!again || Canonical(again) != canonical || again_simple != simple) __builtin_trap();
    CleanUpChunkDef(again);
    CleanUpChunkDef(chain);
    // This result is not compared with anything; the parser only has to get through the same text.
    chain = ParseHTMLDefinition(nullptr, 0, nullptr, text.c_str(), &simple);
    CleanUpChunkDef(chain);

    // Built once, on the first definition that parses, and shared by all later inputs, so a walk
    // that altered these records would make results depend on earlier inputs.
    static FixedChain fixed;
    LSXLsiSession* session = FuzzSession();
    Walk(session, fixed.first(), text, 1, 2321);
    Walk(session, fixed.first(), text, 83, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    CheckDefinition(text.c_str());  // stops at an embedded NUL, as callers' texts do
    return 0;
}
