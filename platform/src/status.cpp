// The server's string table for status codes: the fixed text of each status
// the stand-in returns, used by OSLoadString and the server log.
#include <vadav/env.h>

#include "core_internal.h"

#include <cstring>

namespace {

struct StatusEntry {
    unsigned status;
    const char* text;
};

// Sorted by status.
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
    {ERR_INVALID_HANDLE, "Invalid handle"},
};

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
