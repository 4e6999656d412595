/* One run of text records (BEGIN, CDTEXTEFFECT, CDTEXT, CDCOLOR, END and a
 * language span) read from the loaded chain at the engine's current node and
 * written again through the record sink: in a new font, cut around the
 * matches of a search text, with the matches replaced, or without its
 * language span. The chain itself is never changed. */
#include "records/transforms.h"

#include <stddef.h>
#include <string.h>

#include "base/bytes.h"
#include "base/status.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/fonts.h"
#include "records/sink.h"
#include "session/pool.h"
#include "session/session.h"
#include "session/textsearch.h"

namespace {

constexpr WORD kGradient = 0x0010; /* colour flags: the value carries a gradient */
constexpr DWORD kColorRecord = 8;
constexpr DWORD kGradientColorRecord = 14;
constexpr DWORD kBracketRecord = sizeof(CDBEGINRECORD);

struct text_run {
    record_storage* first;
    record_storage* last;
    record_storage* begin;
    record_storage* effect;
    record_storage* text;
    record_storage* color;
    record_storage* end;
    record_storage* language_begin;
    record_storage* language_end;
};

bool BracketsText(const record_storage* n) {
    return ByteView(n->data, n->record_length).U16Or(offsetof(CDBEGINRECORD, Signature), 0) == SIG_CD_TEXT;
}

/* The run from start: the records of a run's kinds, each kind once; it ends
 * at its END, or at its CDTEXT when no BEGIN opened it, and before any other
 * record. A record too short for the fields read is no part of it. */
text_run CollectRun(record_storage* start) {
    text_run run{};
    run.first = start;
    for (record_storage* n = start; n; n = n->next) {
        record_storage** slot = nullptr;
        DWORD need = 0;
        switch (n->record_type) {
            case SIG_CD_BEGIN:
                if (run.text || !BracketsText(n)) return run;
                slot = &run.begin;
                need = kBracketRecord;
                break;
            case SIG_CD_TEXTEFFECT:
                slot = &run.effect;
                need = sizeof(CDTEXTEFFECT);
                break;
            case SIG_CD_TEXT:
                slot = &run.text;
                need = sizeof(CDTEXT);
                break;
            case SIG_CD_COLOR:
                slot = &run.color;
                need = kColorRecord;
                break;
            case SIG_CD_LANGUAGE_BEGIN:
                slot = &run.language_begin;
                break;
            case SIG_CD_LANGUAGE_END:
                slot = &run.language_end;
                break;
            case SIG_CD_END:
                if (!run.begin || !BracketsText(n)) return run;
                slot = &run.end;
                need = kBracketRecord;
                break;
            default:
                return run;
        }
        if (*slot || n->record_length < need || !n->data) return run;
        *slot = n;
        run.last = n;
        if (n == run.end || (n == run.text && !run.begin)) return run;
    }
    return run;
}

FONTID FontAt(const record_storage* n) { return ByteView(n->data, n->record_length).U32Or(4, 0); }

COLOR_VALUE ColorOf(const record_storage* n) {
    COLOR_VALUE value{};
    ByteView r(n->data, n->record_length);
    value.Flags = r.U16Or(offsetof(CDCOLOR, Color) + offsetof(COLOR_VALUE, Flags), 0);
    value.Component1 = r.U8Or(offsetof(CDCOLOR, Color) + offsetof(COLOR_VALUE, Component1), 0);
    value.Component2 = r.U8Or(offsetof(CDCOLOR, Color) + offsetof(COLOR_VALUE, Component2), 0);
    value.Component3 = r.U8Or(offsetof(CDCOLOR, Color) + offsetof(COLOR_VALUE, Component3), 0);
    value.Component4 = r.U8Or(offsetof(CDCOLOR, Color) + offsetof(COLOR_VALUE, Component4), 0);
    return value;
}

void PutColor(BYTE* at, const COLOR_VALUE& value) {
    StoreU16(at + offsetof(COLOR_VALUE, Flags), value.Flags);
    at[offsetof(COLOR_VALUE, Component1)] = value.Component1;
    at[offsetof(COLOR_VALUE, Component2)] = value.Component2;
    at[offsetof(COLOR_VALUE, Component3)] = value.Component3;
    at[offsetof(COLOR_VALUE, Component4)] = value.Component4;
}

/* How a portion of the run's text is written: the records around its CDTEXT,
 * and the CDTEXT header (with its FONTID) it takes. */
struct text_dress {
    const record_storage* effect; /* written as it is ... */
    DWORD new_effect;             /* ... or with the dress's FONTID (or new) */
    const record_storage* begin;  /* written when present */
    const record_storage* end;
    DWORD bracket; /* a BEGIN and an END are written, new ones where the run has none */
    const record_storage* color; /* written as it is ... */
    DWORD new_color;             /* ... or with color_value (or new) */
    COLOR_VALUE color_value;
    WORD color_flags_hint; /* flags of the override: a new record carries a gradient */
    BYTE header[CDTEXT_HEADER_SIZE];
};

class RunWriter {
public:
    explicit RunWriter(chunkproc_info* state) : state_(state), g_(&state->generation) {}

    STATUS Copy(const record_storage* n) {
        return status_ = CopyCDUpdated(n->data, n->record_type, n->record_length, g_);
    }

    /* A copy of the node's record with count bytes replaced at offset. */
    STATUS Patched(const record_storage* n, size_t offset, const void* bytes, size_t count) {
        BYTE* copy = static_cast<BYTE*>(ORVEK_ALLOC(state_->session, n->record_length, FALSE));
        if (!copy) return status_ = kNoMemory;
        memcpy(copy, n->data, n->record_length);
        memcpy(copy + offset, bytes, count);
        status_ = CopyCDUpdated(copy, n->record_type, n->record_length, g_);
        ORVEK_FREE(state_->session, copy);
        return status_;
    }

    STATUS Portion(const char* text, DWORD length, const text_dress& d) {
        if (d.effect && !d.new_effect) {
            if (Copy(d.effect)) return status_;
        } else if (d.new_effect) {
            const BYTE* font = d.header + offsetof(CDTEXT, FontID);
            if (d.effect) {
                if (Patched(d.effect, offsetof(CDTEXTEFFECT, FontID), font, sizeof(FONTID))) return status_;
            } else {
                BYTE effect[sizeof(CDTEXTEFFECT)] = {};
                StoreU16(effect, SIG_CD_TEXTEFFECT);
                StoreU16(effect + 2, sizeof effect);
                memcpy(effect + offsetof(CDTEXTEFFECT, FontID), font, sizeof(FONTID));
                if ((status_ = CopyCDUpdated(effect, SIG_CD_TEXTEFFECT, sizeof effect, g_))) return status_;
            }
        }
        if (d.begin ? Copy(d.begin) : d.bracket ? (status_ = GenerateCDBegin(SIG_CD_TEXT, 0, g_)) : 0)
            return status_;
        if ((status_ = GenerateCDText(text, int(length), d.header, g_))) return status_;
        if (d.color && !d.new_color) {
            if (Copy(d.color)) return status_;
        } else if (d.new_color) {
            BYTE value[sizeof(COLOR_VALUE)];
            PutColor(value, d.color_value);
            if (d.color) {
                if (Patched(d.color, offsetof(CDCOLOR, Color), value, sizeof value)) return status_;
            } else {
                BYTE record[kGradientColorRecord] = {};
                const DWORD size = (d.color_flags_hint & kGradient) ? kGradientColorRecord : kColorRecord;
                record[0] = BYTE(SIG_CD_COLOR);
                record[1] = BYTE(size);
                memcpy(record + offsetof(CDCOLOR, Color), value, sizeof value);
                if ((status_ = CopyCDUpdated(record, SIG_CD_COLOR, size, g_))) return status_;
            }
        }
        if (d.end ? Copy(d.end) : d.bracket ? (status_ = GenerateCDEnd(SIG_CD_TEXT, 0, g_)) : 0) return status_;
        return status_;
    }

    STATUS status() const { return status_; }

private:
    chunkproc_info* state_;
    cd_generation_context* g_;
    STATUS status_ = 0;
};

/* The run as it came: its own records around each portion. */
text_dress OwnDress(const text_run& run) {
    text_dress d{};
    d.effect = run.effect;
    d.begin = run.begin;
    d.end = run.end;
    d.color = run.color;
    memcpy(d.header, run.text->data, CDTEXT_HEADER_SIZE);
    return d;
}

/* The run with the override applied: an effect record when the new font
 * needs one, a colour record (bracketed) when the new colour needs one. */
text_dress NewDress(const text_run& run, FONTID font, const COLOR_VALUE* color, DWORD needsColor,
                    DWORD needsEffect, const font_spec& override) {
    text_dress d{};
    memcpy(d.header, run.text->data, CDTEXT_HEADER_SIZE);
    StoreU32(d.header + offsetof(CDTEXT, FontID), font);
    d.effect = run.effect;
    d.new_effect = needsEffect;
    if (!needsEffect) d.effect = nullptr;
    d.bracket = needsColor;
    if (needsColor) {
        d.begin = run.begin;
        d.end = run.end;
        d.color = run.color;
        d.new_color = 1;
        d.color_value = color ? *color : override.color_value;
        d.color_flags_hint = override.color_value.Flags;
    }
    return d;
}

/* The record around text portions that is written once: the span begin
 * before the first portion, the span end after the last. */
STATUS LanguageBegin(RunWriter& out, const text_run& run) {
    return run.language_begin ? out.Copy(run.language_begin) : 0;
}
STATUS LanguageEnd(RunWriter& out, const text_run& run) { return run.language_end ? out.Copy(run.language_end) : 0; }

void MarkChanged(chunkproc_info* state) {
    if (rtitem_fields* fields = ItemFields(state->generation.item)) fields->modified = 1;
}

/* A text operand: the given length, or up to the NUL for 0; null is empty. */
/* 2373, 2392, 2399: the text cut around the matches of the search text. */
STATUS SplitAtMatches(chunkproc_info* state, const text_run& run, FONTID font, const COLOR_VALUE* color) {
    LSXLsiSession* session = state->session;
    const char* pattern = state->text_operand2;
    const DWORD patternLength = DWORD(OperandLength(pattern, state->operand2));
    const char* text = run.text->data + sizeof(CDTEXT);
    const DWORD textLength = run.text->record_length - sizeof(CDTEXT);
    const WORD op = state->operation;

    if (rtitem_fields* fields = ItemFields(state->generation.item))
        if (fields->internal) memcpy(fields->internal->saved_text_font, run.text->data, CDTEXT_HEADER_SIZE);
    COLOR_VALUE changed = color ? *color : COLOR_VALUE{};
    DWORD needsColor = 0, needsEffect = 0;
    ApplyFontOverrideExt(&font, color ? &changed : nullptr, &needsColor, &needsEffect, &state->font_override[0],
                         &state->font_override_apply[0]);
    const text_dress own = OwnDress(run);
    const text_dress dressed =
        NewDress(run, font, color ? &changed : nullptr, needsColor, needsEffect, state->font_override[0]);

    const char* replacement = state->text_operand1 ? state->text_operand1 : "";
    const DWORD replacementLength = DWORD(OperandLength(state->text_operand1, state->operand1));
    const rtchunk_search_flags none = {0, 0, 0, 0};
    const rtchunk_search_flags& flags = state->chunk_search ? *state->chunk_search : none;
    NLS_PINFO nls = session->internal ? (NLS_PINFO)session->internal->charset_info : nullptr;

    RunWriter out(state);
    if (LanguageBegin(out, run)) return out.status();
    DWORD pos = 0;
    bool written = false;
    while (pos < textLength) {
        WORD matched = WORD(patternLength);
        LONG found = SearchBuffer(text + pos, WORD(textLength - pos), pattern, WORD(patternLength),
                                  state->text_wildcards, flags.CaseSensitive, flags.AccentSensitive,
                                  flags.SearchWordBoundaries, flags.RegularExpression, &matched, nls);
        if (found < 0 || matched == 0 || DWORD(found) + matched > textLength - pos) break;
        if (found > 0 && out.Portion(text + pos, DWORD(found), own)) return out.status();
        const char* match = text + pos + found;
        if (op == TEXT_OP_HIGHLIGHT_TEXT) {
            if (out.Portion(match, matched, dressed)) return out.status();
        } else {
            size_t keep = matched < sizeof session->message_buffer - 1 ? matched : sizeof session->message_buffer - 1;
            memcpy(session->message_buffer, match, keep);
            session->message_buffer[keep] = '\0';
            if (op == OP_USER_REPLACE_TEXT) {
                /* As long as the match; a shorter replacement is filled with blanks. */
                /* One byte more than the match: a pool block of one byte is the
                 * pool's shared constant, which must not be written. */
                char* same = static_cast<char*>(ORVEK_ALLOC(session, DWORD(matched) + 1, FALSE));
                if (!same) return kNoMemory;
                DWORD take = replacementLength < matched ? replacementLength : matched;
                memcpy(same, replacement, take);
                memset(same + take, ' ', matched - take);
                STATUS status = out.Portion(same, matched, dressed);
                ORVEK_FREE(session, same);
                if (status) return status;
            } else if (out.Portion(replacement, replacementLength, dressed)) {
                return out.status();
            }
        }
        MarkChanged(state);
        written = true;
        pos += DWORD(found) + matched;
    }
    /* The rest after the last match, or the whole text without one. */
    if ((pos < textLength || !written) && out.Portion(text + pos, textLength - pos, own)) return out.status();
    LanguageEnd(out, run);
    return out.status();
}

}  // namespace

STATUS ProcessTextStream(char*, WORD, DWORD, chunkproc_info* state) {
    if (!state) return kBadArgument;
    state->skip_through = 0;
    if (!state->current_node) return kOK;
    const text_run run = CollectRun(state->current_node);
    if (!run.text) return kBadArgument;

    const FONTID runFont = FontAt(run.effect ? run.effect : run.text);
    COLOR_VALUE color = run.color ? ColorOf(run.color) : COLOR_VALUE{};
    COLOR_VALUE* colorPtr = run.color ? &color : nullptr;
    const font_spec& filter = state->font_override[1];
    const font_apply_flags& filterApply = state->font_override_apply[1];
    LSXLsiSession* session = state->session;
    RunWriter out(state);
    STATUS status = kOK;
    bool handled = false;

    switch (state->operation) {
        case TEXT_OP_CHANGE_FONT:
        case TEXT_OP_HIGHLIGHT: {
            if (!FontNotFilteredExt(runFont, colorPtr, &filter, &filterApply)) break;
            FONTID font = runFont;
            DWORD needsColor = 0, needsEffect = 0;
            ApplyFontOverrideExt(&font, colorPtr, &needsColor, &needsEffect, &state->font_override[0],
                                 &state->font_override_apply[0]);
            const text_dress d = NewDress(run, font, colorPtr, needsColor, needsEffect, state->font_override[0]);
            const char* text = run.text->data + sizeof(CDTEXT);
            if (!LanguageBegin(out, run) && !out.Portion(text, run.text->record_length - sizeof(CDTEXT), d))
                LanguageEnd(out, run);
            status = out.status();
            if (status) return status;
            MarkChanged(state);
            handled = true;
            break;
        }
        case TEXT_OP_HIGHLIGHT_TEXT:
        case TEXT_OP_REPLACE_TEXT:
        case OP_USER_REPLACE_TEXT:
            if (!state->text_operand2 || !*state->text_operand2) break;
            if ((status = SplitAtMatches(state, run, runFont, colorPtr))) return status;
            handled = true;
            break;
        case TEXT_OP_FONT_IN_USE:
            if (session && FontNotFilteredExt(runFont, colorPtr, &filter, &filterApply)) {
                strcpy(session->message_buffer, "1");
                state->done_once = 1;
            }
            break;
        case TEXT_OP_FONT_PROPERTY:
            if (session) {
                char* field = session->work_text;
                const CDCOLOR* record = run.color ? reinterpret_cast<const CDCOLOR*>(run.color->data) : nullptr;
                CalculateFontStringInternal(runFont, record, state->generation.item, field, WORD(state->operand1));
                size_t length = strlen(field);
                if (length && field[length - 1] == ' ') field[length - 1] = '\0';
                state->done_once = 1;
            }
            break;
        case TEXT_OP_LANGUAGE_TAG: {
            const bool empty = (!state->text_operand1 || !*state->text_operand1) &&
                               (!state->text_operand2 || !*state->text_operand2);
            if (!empty || !run.language_begin || !run.language_end) break;
            for (record_storage* n = run.first; n; n = n->next) {
                if (n != run.language_begin && n != run.language_end && out.Copy(n)) return out.status();
                if (n == run.last) break;
            }
            status = out.status();
            MarkChanged(state);
            handled = true;
            break;
        }
        default:
            break;
    }

    if (!handled && state->modifies) {
        for (record_storage* n = run.first; n; n = n->next) {
            if (out.Copy(n)) return out.status();
            if (n == run.last) break;
        }
        status = out.status();
    }
    state->skip_through = run.last->sequence;
    return status;
}
