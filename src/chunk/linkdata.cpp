/* The chunk's QueryLinkData event: the link's hint and UNID texts read into
 * a replica ID and two UNIDs, then the caller's callback; its answer comes
 * back as the chunk's answer kind and event texts. */
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk/chunk.h"
#include "session/ids.h"

namespace {

DWORD HexGroup(const char* text) {
    const std::string group(text, strnlen(text, 8));
    return DWORD(strtoul(group.c_str(), nullptr, 16));
}

/* The replica ID of a hint text: 16 digits, or "__" and 16 digits (a web
 * link's database path); any other text or one with a ':' gives zero. */
TIMEDATE ReplicaFromHint(const char* hint) {
    TIMEDATE id{};
    if (!hint || strchr(hint, ':')) return id;
    const size_t length = strlen(hint);
    if (length == 16) {
        id.Innards[1] = HexGroup(hint);
        id.Innards[0] = HexGroup(hint + 8);
    } else if (length > 17 && hint[0] == '_') {
        id.Innards[1] = HexGroup(hint + 2);
        id.Innards[0] = HexGroup(hint + 10);
    }
    return id;
}

UNID UnidFromText(const char* text) {
    UNID unid{};
    if (!text || strlen(text) != 32) return unid;
    unid.File.Innards[1] = HexGroup(text);
    unid.File.Innards[0] = HexGroup(text + 8);
    unid.Note.Innards[1] = HexGroup(text + 16);
    unid.Note.Innards[0] = HexGroup(text + 24);
    return unid;
}

WORD TextLength(const char* text) { return text ? WORD(strnlen(text, 0xFFFF)) : 0; }

}  // namespace

void OrvekRTChunk::RaiseQueryLinkData(char*, WORD, WORD linkKind, char* hint, char* viewUnidText, char* noteUnidText,
                                      char* text1, char* text2, char* text3) {
    answer_kind = 0;
    if (!internal || !internal->query_link_data) return;
    TIMEDATE replica = ReplicaFromHint(hint);
    UNID view = UnidFromText(viewUnidText);
    UNID note = UnidFromText(noteUnidText);
    internal->query_link_data(this, linkKind, hint, TextLength(hint), &replica, &view, &note, text1,
                              TextLength(text1), text2, TextLength(text2), text3, TextLength(text3));
}
