// The server's string table for status codes: the fixed text of each status
// the stand-in returns, used by OSLoadString and the server log.
#include <vadav/agent.h>
#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/idtable.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include "core_internal.h"

#include <cstring>

namespace {

struct StatusEntry {
    unsigned status;
    const char* text;
};

constexpr StatusEntry kStatusTexts[] = {
    {ERR_MEMORY, "Insufficient memory"},
    {ERR_ITEM_NOT_FOUND, "Note item not found"},
    {ERR_NOTE_DELETED, "Document has been deleted"},
    {ERR_NOACCESS, "You are not authorized to perform that operation"},
    {ERR_ITEM_NEXT_WARNING, "Item found with an incomplete value"},
    {ERR_NOT_FOUND, "Entry not found in index"},
    {ERR_LIST_FULL, "The list is full"},
    {ERR_VALUE_TOO_BIG, "Value is too large"},
    {ERR_BITMAP_SKIPPED, "Graphic record skipped"},
    {ERR_ENTRY_EXISTS, "The entry already exists"},
    {ERR_AGENT_REFUSED, "The document was refused by its save agent"},
    {ERR_ITEM_COPY_END, "No further items to copy"},
    {ERR_BAD_PARAM, "Invalid argument"},
    {ERR_BAD_PATH, "Invalid file name or path"},
    {ERR_TIME_CONVERSION, "Unable to interpret time or date"},
    {ERR_TEXT_CONVERSION, "Text cannot be converted between character sets"},
    {ERR_BUFFER_TOO_SMALL, "Buffer too small for the result"},
    {ERR_NOT_SUPPORTED, "Function not supported"},
    {ERR_HANDLE_LOCKED, "Memory block is locked"},
    {ERR_CHARSET_UNKNOWN, "Unknown character set"},
    {ERR_FILE_IO, "File could not be read or written"},
    {ERR_DATA_PARENT, "The folder to make the data directory in does not exist (is the path mistyped?)"},
    {ERR_INVALID_HANDLE, "Invalid handle"},
    {ERR_ODS_TYPE, "Unknown data structure type"},
    {ERR_CD_DAMAGED, "Rich text record is damaged"},
    {ERR_FORMULA_SYNTAX, "Formula error: syntax"},
    {ERR_FORMULA_UNKNOWN_FUNCTION, "Formula error: unknown @function"},
    {ERR_FORMULA_UNTERMINATED, "Formula error: unterminated text or bracket"},
    {ERR_FORMULA_DATATYPE, "Formula error: incorrect data type for operator or @function"},
    {ERR_FORMULA_ARGCOUNT, "Formula error: incorrect number of arguments"},
    {ERR_FORMULA_UNSUPPORTED, "Formula error: @function not available"},
    {ERR_FORMULA_ERROR_VALUE, "Formula error: the result is @Error"},
    {ERR_FORMULA_BAD_ARGUMENT, "Formula error: argument out of range"},
    {ERR_FORMULA_TOO_COMPLEX, "Formula error: formula too complex"},
    {ERR_FORMULA_INVALID, "Formula error: not a compiled formula"},
    {ERR_FORMULA_TOO_BIG, "Formula error: result too large"},
    {ERR_FORMULA_DIVIDE, "Formula error: division by zero"},
    {ERR_FORMULA_CONTEXT, "Formula error: no document to compute on"},
    {ERR_NOTE_VALIDATION, "Document failed its form's validation"},
    {ERR_FORM_NOT_FOUND, "Form not found"},
    {ERR_IDTABLE_INVALID, "Invalid ID table"},
    {ERR_COLLECTION_INVALID, "Invalid view collection"},
    {ERR_VIEW_FORMAT, "The view design cannot be read"},
    {ERR_FT_QUERY, "Full-text query syntax error"},
    {ERR_AGENT_INVALID, "Invalid agent or agent run context"},
    {ERR_AGENT_NOT_SUPPORTED, "The agent's action cannot run here (formula agents only)"},
    {ERR_FT_SEARCH_INVALID, "Invalid full-text search"},
};

// Two statuses sharing a code would make one of them unreadable in the log.
constexpr bool CodesDistinct() {
    for (const auto& a : kStatusTexts)
        for (const auto& b : kStatusTexts)
            if (&a != &b && a.status == b.status) return false;
    return true;
}
static_assert(CodesDistinct(), "two statuses share a code");

}  // namespace

namespace vadav::core {

const char* StatusText(unsigned status) {
    status &= ERR_MASK;
    for (const auto& e : kStatusTexts)
        if (e.status == status) return e.text;
    return nullptr;
}

}  // namespace vadav::core

extern "C" {

WORD OSLoadString(DHANDLE /*module*/, STATUS status, char* buffer, WORD bufferLength) {
    if (!buffer || bufferLength == 0) return 0;
    buffer[0] = '\0';
    const char* text = vadav::core::StatusText(status);
    if (!text) return 0;
    return static_cast<WORD>(vadav::core::CopyOut(text, buffer, bufferLength));
}

}  // extern "C"
