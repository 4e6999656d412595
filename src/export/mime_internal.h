/* What the MIME writer's files share: safe header texts, the transfer
 * encodings of part bodies and the MIME_PART item codec. */
#ifndef TOLVO_EXPORT_MIME_INTERNAL_H
#define TOLVO_EXPORT_MIME_INTERNAL_H

#include <string>
#include <vector>

#include <vadav/types.h>

class LSXLsiSession;

/* A header value from stored data or options: CR, LF and NUL each become
 * one blank; a value beyond ASCII becomes RFC 2047 UTF-8 words. The text
 * is UTF-8. */
std::string MimeHeaderValue(const std::string& utf8);
/* A whole header line "Name: value" of UTF-8 text (made safe as
 * MimeHeaderValue does), folded at its blanks before a line would pass 76
 * characters, the folds ended by lineEnd; a word too long for any line is
 * carried as encoded words. */
std::string MimeHeaderLine(const std::string& name, const std::string& utf8, const char* lineEnd);
/* RFC 2047 "=?UTF-8?B?...?=" words of the text, each of at most 75
 * characters, joined by one blank; whole characters in each word. */
std::string MimeEncodedWords(const std::string& utf8);
/* A header value as read (RFC 2047 encoded words of any character set
 * decoded, adjacent words joined; other text taken as UTF-8) in UTF-8. */
std::string MimeDecodedHeader(const std::string& value);
/* A file name parameter ("filename", "name") of part headers in UTF-8:
 * its RFC 2231 form (charset, percent escapes, numbered portions) first, else
 * the plain value with its encoded words decoded; empty when absent. */
std::string MimeFileParameter(const std::string& headers, const char* name);
/* True when the line is a header field ("Name: value"): a name of printable
 * ASCII before its colon. */
bool MimeHeaderField(const std::string& line);
/* A header name made of an item name: printable ASCII except ":"; every
 * other byte "-". */
std::string MimeHeaderName(const std::string& name);
/* An attachment's file name for a header parameter: the last path
 * component, controls "_", and an encoded word when it holds a byte beyond
 * ASCII, a double quote or a backslash. `encode` forces the word. */
std::string MimeFileName(const std::string& utf8, bool encode);
/* True when the name needs the encoded word of MimeFileName. */
bool MimeNameNeedsWord(const std::string& utf8);
/* A Content-ID's inside: printable ASCII without blanks, brackets or
 * quotes; others "_". */
std::string MimeContentId(const std::string& text);

/* The bytes a quoted-printable text stands for (soft line breaks gone). */
std::string QuotedPrintableDecoded(const std::string& text);
/* The value of a header parameter ("charset", "boundary", ...; quoted or
 * not) in header text; empty when it is not there. */
std::string MimeParameter(const std::string& headers, const char* name);

/* Quoted-printable text of body (lines ended by `lineEnd`, soft breaks
 * keep every line at 76 characters); the body's own line ends stay. */
std::string QuotedPrintableText(const std::string& body, const char* lineEnd);
/* True when a body sent without a transfer encoding would break its
 * message: a line over 998 bytes, a byte beyond ASCII or a NUL, or a line
 * that begins with "--" and one of the boundaries. */
bool MimeBodyNeedsEncoding(const std::string& body, const std::vector<std::string>& boundaries);

/* One MIME_PART item value (without its type word): the record in
 * canonical form, then boundary, headers and body. */
std::vector<char> MimePartValue(DWORD flags, BYTE partType, const std::string& boundary,
                                const std::string& headers, const std::string& body);
/* The fields of a MIME_PART value of `length` bytes; false when the
 * record or its texts do not fit the value. */
struct mime_part_view {
    DWORD flags = 0;
    BYTE part_type = 0;
    std::string boundary, headers, body;
};
bool ReadMimePartValue(const void* value, DWORD length, mime_part_view* out);

/* Where `what` occurs in text from `from` on, without regard to case;
 * npos when it does not. */
size_t MimeFind(const std::string& text, const char* what, size_t from = 0);
/* True when a part's headers say it carries a file rather than the
 * message's words: an attachment, a named part, a type that is not text,
 * or a calendar. Its bytes, line ends included, are kept as they came. */
bool MimeFilePart(const std::string& headers);

/* The largest MIME_PART value the writer builds: a body beyond it goes to
 * a file object of the note. */
constexpr DWORD kMimePartBuffer = 65406;

/* One MIME_PART item appended to the note under the name (item flags 3);
 * a body that does not fit the part buffer, or any body with `spill`, goes
 * to a file object of the note (made in the session's temporary directory,
 * the file removed on every way out). The status of the append. */
STATUS AppendMimePartItem(NOTEHANDLE note, const std::string& itemName, DWORD flags, BYTE type,
                          const std::string& boundary, const std::string& headers, std::string body,
                          bool spill = false);

/* The bytes written as a new file of the folder (made when missing) under
 * the name, or under its first free numbered copy ("a.001.bin" up to
 * ".999") when a file of the name is there: a file there is never written
 * over. Every file an export writes beside its page is named so. The name
 * written goes to *written; a failure is logged as the `what` named
 * ("MIME attachment") and its status returned. */
WORD WriteNewFileInFolder(const char* directory, const std::string& name, const std::string& bytes,
                          const char* what, std::string* written);

#endif
