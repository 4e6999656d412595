/* The chunk's named properties written by name, as a value or from a
 * property string. A read-only property, or one that nothing can set, is
 * refused with a message; the search flags are the chunk's own; every other
 * property is set by the engine operation its row names. */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/formula.h>

#include "base/handles.h"
#include "chunk/chunk.h"
#include "session/colours.h"
#include "session/ids.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr long kRowLimit = 999;
constexpr WORD kNumber = 3;
constexpr WORD kCellColor = 2606, kActionFormula = 2301, kPassthru = 2612, kGraphicStorage = 2630;
constexpr WORD kSetCellColor = 2394, kSetFormula = 21, kSetHideFormula = 25, kPassthruSet = 48, kPassthruTidy = 49;
constexpr STATUS kFormulaErrorMask = 0x3FFF;
constexpr WORD kDoclinks = 2362;
constexpr WORD kLinkAnchor = 2338, kLinkHint = 2339, kLinkComment = 2340, kLinkNote = 2322, kLinkReplica = 2323,
               kLinkView = 2324;

/* A document link property set through the doclink rewrite: the one value
 * staged as its replacement (the rewrite reads nothing else); 0 when the
 * value is not one (a UNID or replica ID that does not parse), -1 for a
 * property the rewrite does not set. */
int SetLinkValue(OrvekRTChunk* chunk, WORD code, const char* v) {
    const char* none = nullptr;
    auto parses = [&](bool replica) {
        if (replica) {
            DBID id;
            return DBIDFromDBIDString(&id, v, 0, 0) != 0;
        }
        UNID unid;
        return UNIDFromUNIDString(&unid, v, 0, 0, 0) != 0;
    };
    switch (code) {
        case kLinkReplica:
            if (!parses(true)) return 0;
            chunk->ChangeDoclinks(v, none, none, none, 0, none, none, none, none, none, 0, none, none, 0, none, 0);
            break;
        case kLinkView:
            if (!parses(false)) return 0;
            chunk->ChangeDoclinks(none, v, none, none, 0, none, none, none, none, none, 0, none, none, 0, none, 0);
            break;
        case kLinkNote:
            if (!parses(false)) return 0;
            chunk->ChangeDoclinks(none, none, v, none, 0, none, none, none, none, none, 0, none, none, 0, none, 0);
            break;
        case kLinkComment:
            chunk->ChangeDoclinks(none, none, none, v, 0, none, none, none, none, none, 0, none, none, 0, none, 0);
            break;
        case kLinkHint:
            chunk->ChangeDoclinks(none, none, none, none, 0, v, none, none, none, none, 0, none, none, 0, none, 0);
            break;
        case kLinkAnchor:
            chunk->ChangeDoclinks(none, none, none, none, 0, none, none, none, none, none, 0, none, v, 0, none, 0);
            break;
        default:
            return -1;
    }
    return chunk->status == 0;
}

/* The row of that name (any case), scanning every row. */
const rtchunk_property* FindRow(const char* name) {
    if (!name) return nullptr;
    for (const rtchunk_property* row = rtchunk_prop_table; row->name && row - rtchunk_prop_table < kRowLimit; ++row)
        if (strcasecmp(row->name, name) == 0) return row;
    return nullptr;
}

/* Posts the refusal of a row that cannot be set; true when refused. */
bool Refused(LSXLsiSession* session, const rtchunk_property& row) {
    const char* format = row.read_only                     ? "%s: Unable to set read-only property '%s'"
                         : !row.own && !row.set_operation ? "%s: No handler enabled to set property '%s'"
                                                           : nullptr;
    if (!format) return false;
    if (session) {
        snprintf(session->message_buffer, sizeof session->message_buffer, format, session->product_name, row.name);
        OrvekPostMessage(session->message_buffer);
    }
    return true;
}

/* The chunk's search flag of the row, or null. */
WORD* SearchFlag(OrvekRTChunk* chunk, WORD code) {
    switch (code) {
        case 2622:
            return &chunk->AccentSensitive;
        case 2611:
            return &chunk->CaseSensitive;
        case 2632:
            return &chunk->RegularExpression;
        case 2613:
            return &chunk->SearchWordBoundaries;
        case 2616:
            return &chunk->SetImpliedProperties;
        case 2334:
            return &chunk->TextWildcards;
        default:
            return nullptr;
    }
}

/* A compiled formula of the text in the session's result text; false, with
 * the compiler's message posted, when it does not compile. */
bool CompileIntoResult(LSXLsiSession* session, const std::string& text, WORD* length) {
    ScopedMemory compiled;
    WORD compiledLength = 0;
    STATUS error = 0;
    WORD line = 0, column = 0, offset = 0, errorLength = 0;
    STATUS status = NSFFormulaCompile(nullptr, 0, text.c_str(), WORD(text.size()), compiled.Out(), &compiledLength,
                                      &error, &line, &column, &offset, &errorLength);
    LockedBlock locked(status ? NULLHANDLE : compiled.get());
    if (status || !locked || compiledLength > SESSION_SCRATCH_SIZE) {
        const STATUS shown = (error ? error : status ? status : kNoMemory) & kFormulaErrorMask;
        snprintf(session->error_text, sizeof session->error_text, "Ravik: %s", FormulaStatusText(shown));
        OrvekPostMessage(session->error_text);
        return false;
    }
    memcpy(session->scratch, locked.as<char>(), compiledLength);
    session->scratch_length = compiledLength;
    *length = compiledLength;
    return true;
}

/* The value set through the row's engine operation; 1 when it succeeded. */
BOOL SetRow(OrvekRTChunk* chunk, const rtchunk_property& row, const std::string& value, const char* subDefinition) {
    LSXLsiSession* session = chunk->session;
    if (!row.set_operation || !session || !session->internal) return 0;
    chunk->status = 0;
    if (row.code == kCellColor) {
        _internal_SESS* in = session->internal;
        WORD palette = 0, flags = 0;
        DWORD rgb = 0;
        if (ParseColorString(value.c_str(), &palette, &rgb, &flags)) return 0;
        in->staged_cell_color = rgb;
        in->staged_cell_palette = palette;
        chunk->AlterRichText(kSetCellColor, flags, DWORD(value.size()), 0, 0, value.c_str(), nullptr, subDefinition,
                             nullptr);
        in->staged_cell_color = 0;
        in->staged_cell_palette = 0;
        return chunk->status == 0;
    }
    if (row.code == kActionFormula) {
        /* A formula that does not compile is not stored: the hotspot keeps its own. */
        WORD length = 0;
        if (!CompileIntoResult(session, value, &length)) return 0;
        chunk->AlterRichText(kSetFormula, row.code, length, 0, 0, session->scratch, nullptr, subDefinition, nullptr);
        return chunk->status == 0;
    }
    /* The storage is one of two words; any other is refused, not run as a
     * change of nothing. */
    if (row.code == kGraphicStorage && strcasecmp(value.c_str(), "inline") != 0 &&
        strcasecmp(value.c_str(), "storage") != 0)
        return 0;
    if (row.set_operation == kSetHideFormula) {
        /* The operation reads the compiled formula from the result text; an
         * empty value removes the paragraphs' hide formulas. */
        WORD length = 0;
        session->scratch_length = 0;
        if (!value.empty() && !CompileIntoResult(session, value, &length)) return 0;
        chunk->AlterRichText(WORD(row.set_operation), row.code, length, 0, 0, nullptr, nullptr, subDefinition,
                             nullptr);
        session->scratch_length = 0;
        return chunk->status == 0;
    }
    if (row.set_operation == kDoclinks && !(subDefinition && *subDefinition)) {
        const int set = SetLinkValue(chunk, row.code, value.c_str());
        if (set >= 0) return set;
    }
    chunk->AlterRichText(WORD(row.set_operation), row.code, DWORD(value.size()), 0, 0, value.c_str(), nullptr,
                         subDefinition, nullptr);
    return chunk->status == 0;
}

}  // namespace

BOOL OrvekRTChunk::SetPropertyText(const char* name, const char* value, WORD length, const char* subDefinition) {
    if (!name) return 0;
    if (!value) {
        /* A property string: the first settable row it names, in table order. */
        if (!strchr(name, '=')) return 0;
        for (const rtchunk_property* row = rtchunk_prop_table; row->name && row - rtchunk_prop_table < kRowLimit;
             ++row) {
            if (!row->set_operation) continue;
            const std::string key = std::string(row->name) + "=";
            char found[PROPERTY_MAX_VALUE + 1];
            if (ExtractProperty(name, key.c_str(), found)) return SetRow(this, *row, found, subDefinition);
        }
        return 0;
    }
    const rtchunk_property* row = FindRow(name);
    if (!row || Refused(session, *row)) return 0;
    const size_t n = length ? strnlen(value, length) : strlen(value);
    return SetRow(this, *row, std::string(value, n), subDefinition);
}

BOOL OrvekRTChunk::SetPropertyNumber(const char* name, double value, const char* subDefinition) {
    const rtchunk_property* row = FindRow(name);
    if (!row || Refused(session, *row)) return 0;
    /* Truncated toward zero; what is no number, or lies beyond a long, is refused. */
    if (!isfinite(value) || value >= 2147483648.0 || value <= -2147483649.0) return 0;
    const long number = long(value);
    if (WORD* flag = SearchFlag(this, row->code)) {
        *flag = WORD(number);
        return 1;
    }
    /* Numbers set number properties only. */
    if (row->value_type != kNumber || !row->set_operation) return 0;
    status = 0;
    if (row->code == kPassthru) {
        AlterRichText(kPassthruSet, DWORD(number), 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
        const WORD set = status;
        if (set) return 0;
        AlterRichText(kPassthruTidy, 0, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
        return status == 0;
    }
    AlterRichText(WORD(row->set_operation), row->code, WORD(number), 0, 0, nullptr, nullptr, subDefinition, nullptr);
    return status == 0;
}
