/* Text between the platform character set (LMBCS) and a character set named
 * by its CSID; a byte copy when the conversion cannot be done. */
#ifndef TOLVO_SESSION_LMBCS_H
#define TOLVO_SESSION_LMBCS_H

#include <vadav/nls.h>
#include <vadav/types.h>

#include <string>
#include <string_view>

class LSXLsiSession;

/* A character set loaded for the scope; empty when it could not be loaded. */
class LoadedCharset {
public:
    explicit LoadedCharset(WORD csid) {
        if (NLS_load_charset(csid, &info_) != NLS_SUCCESS) info_ = nullptr;
    }
    ~LoadedCharset() {
        if (info_) NLS_unload_charset(info_);
    }
    LoadedCharset(const LoadedCharset&) = delete;
    LoadedCharset& operator=(const LoadedCharset&) = delete;

    NLS_PINFO get() const { return info_; }
    explicit operator bool() const { return info_ != nullptr; }

private:
    NLS_PINFO info_ = nullptr;
};

/* Both write into target, which holds targetSize bytes with the NUL that
 * always follows the text, and return the length of the text written. A
 * length of 0xFFFF means the source ends at its NUL; no source is read past
 * its NUL. A source longer than the target is cut before the translation on
 * a whole character, and the translation's output again. When the character
 * set cannot be loaded or the source cannot be measured, the source bytes
 * are copied, cut to targetSize - 1. LMBCS sequences without a Unicode form
 * become U+FFFD (in UTF-8 the bytes EF BF BD). */

/* sourceLength counts characters of the source (in the CSID's character
 * set). The session is not used. */
WORD ConvertToLMBCS(void* session, const char* source, WORD sourceLength, char* target, WORD targetSize,
                    WORD csid);

/* sourceLength counts LMBCS bytes; a source whose NUL comes before that
 * many bytes is copied, not translated. The flag does not change the result. */
WORD ConvertFromLMBCS(LSXLsiSession* session, const char* source, WORD sourceLength, char* target,
                      WORD targetSize, WORD csid, int flag);

/* The edge helpers. Inside the engine every text is LMBCS; a text is
 * converted once where it comes in (JSON: UTF-8; command-line arguments:
 * the locale's; an imported page or a MIME part: its declared set) and once
 * where it goes out (JSON, iCalendar, file names: UTF-8; a MIME part: its
 * set). Both take a text of any length, up to its first NUL, translate it
 * in portions cut on whole characters with one load of the character set, and
 * keep the bytes as they are when the set cannot be loaded. */
std::string TextToLMBCS(std::string_view text, WORD csid = NLS_CS_UTF8);
std::string TextFromLMBCS(std::string_view lmbcs, WORD csid = NLS_CS_UTF8);

/* An LMBCS text as a log line's argument: log.txt is UTF-8. A null text
 * logs as an empty one. */
inline std::string LoggedText(const char* lmbcs) { return lmbcs ? TextFromLMBCS(lmbcs) : std::string(); }
inline std::string LoggedText(const std::string& lmbcs) { return TextFromLMBCS(lmbcs); }

/* The bytes of the longest start of an LMBCS text that holds at most room
 * bytes and ends on a whole character. */
size_t LMBCSWholeCharacters(std::string_view lmbcs, size_t room);
/* Where the ASCII character c stands as a character of its own in an LMBCS
 * text (never a byte inside another character); npos when nowhere. */
size_t LMBCSFind(std::string_view lmbcs, char c);

#endif
