/* Character input for the parser and the printer's output sink. */
#include "import/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <vadav/cdrecords.h>

#include "base/heap.h"
#include "base/status.h"
#include "import/parser.h"
#include "records/records.h"
#include "session/session.h"

namespace {

/* A file-data record as stored in $FileData. */
const WORD kSigFileData = 96;
const DWORD kFileDataHeader = 20;
/* Spill files: "$MIME_PART", then "$MIME_PART_1" up to this number. */
const long kLastSpillNumber = 1999;

// The empty parentheses zero the whole struct, so an opener need set only its own source pointer,
// which is how ReadSourceByte later tells the sources apart.
html_input* NewInput() {
    html_input* in = new (kCounted) html_input();
    if (!in) return nullptr;
    in->curcol = 1;
    in->curline = 1;
    in->encoding = html_settings.char_encoding;
    return in;
}

/* The next record that holds text, its text set as the unread part; a
 * PARAGRAPH met after text answers true with no text (one blank is owed). */
bool NextRecordText(html_input* in, bool* paragraph) {
    *paragraph = false;
    for (;;) {
        if (in->records_done) return false;
        // A null record means the walk has not begun, so it starts at the body's first node.
        in->record = in->record ? in->record->next : in->body->first_node;
        record_storage* node = in->record;
        if (!node) {
            // The record pointer is null again here; without this flag the next call would start
            // over at the first node.
            in->records_done = 1;
            return false;
        }
        if (node->record_type == SIG_CD_PARAGRAPH) {
            // Paragraphs ahead of the first text are skipped, so the input never opens with a
            // blank owed to one.
            if (in->text_seen) {
                *paragraph = true;
                return true;
            }
            continue;
        }
        if (!node->data) continue;
        if (node->record_type == SIG_CD_TEXT || node->record_type == SIG_CD_BIDI_TEXT) {
            // Text already decoded into the payload is preferred; otherwise the raw bytes after
            // the first 8 of the record are read.
            const text_payload* decoded = static_cast<const text_payload*>(node->payload);
            if (decoded && decoded->text) {
                in->record_text = reinterpret_cast<const BYTE*>(decoded->text);
                in->record_left = decoded->length;
            } else {
                in->record_text = reinterpret_cast<const BYTE*>(node->data) + 8;
                // The test keeps the unsigned count from wrapping: a length of 20 leaves 12 bytes,
                // a length of 5 leaves none.
                in->record_left = node->record_length > 8 ? node->record_length - 8 : 0;
            }
        } else if (node->record_type == kSigFileData) {
            in->record_text = reinterpret_cast<const BYTE*>(node->data) + kFileDataHeader;
            in->record_left = node->record_length > kFileDataHeader ? node->record_length - kFileDataHeader : 0;
        } else {
            continue;
        }
        // A record without text leaves text_seen alone, so a paragraph after it still yields no
        // blank if nothing came before.
        if (in->record_left == 0) continue;
        in->text_seen = 1;
        return true;
    }
}

/* One source byte, 0 to 255, or END_OF_STREAM. */
int ReadSourceByte(html_input* in) {
    if (in->file) {
        int c = std::fgetc(in->file);
        return c == EOF ? END_OF_STREAM : c;
    }
    if (in->text) {
        if (in->position >= in->text_length) return END_OF_STREAM;
        // The cast keeps a 0xFF byte at 255; as a signed char it would be -1, the same as
        // END_OF_STREAM.
        return static_cast<BYTE>(in->text[in->position++]);
    }
    if (in->body) {
        // A paragraph's blank is returned with record_left still 0, so the next call carries on
        // the walk behind that record.
        while (in->record_left == 0) {
            bool paragraph = false;
            if (!NextRecordText(in, &paragraph)) return END_OF_STREAM;
            if (paragraph) return ' ';
        }
        --in->record_left;
        return *in->record_text++;
    }
    return END_OF_STREAM;
}

/* A byte of the source with the pushed-back one first; 0xFF of text and
 * records stands for a non-breaking space outside UTF-8. */
int ReadByte(html_input* in, bool* nbsp) {
    *nbsp = false;
    if (in->pushed) {
        in->pushed = 0;
        return in->pushed_char;
    }
    int c = ReadSourceByte(in);
    if (c == 0xFF && !in->file && in->encoding != ENC_UTF8) {
        *nbsp = true;
        return ' ';
    }
    return c;
}

// There is one slot only. DecodeUtf8 pushes at most the byte it has just read, when the slot is
// already empty.
void PushBack(html_input* in, int c) {
    in->pushed = 1;
    in->pushed_char = c;
}

// Gathers six bits from each continuation byte below the lead's own bits: 0xC3 0xA9 gives 3, then
// 3 * 64 + 41 = 233.
int DecodeUtf8(html_input* in, int lead) {
    int count;
    int value;
    if (lead >= 0xC0 && lead < 0xE0) {
        count = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        count = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        count = 3;
        value = lead & 0x07;
    } else if (lead >= 0xF8 && lead < 0xFC) {
        count = 4;
        value = lead & 0x03;
    } else if (lead >= 0xFC && lead < 0xFE) {
        count = 5;
        value = lead & 0x01;
    } else {
        // ASCII, a continuation byte without a lead, 0xFE and 0xFF all pass through unchanged.
        return lead;
    }
    for (int i = 0; i < count; ++i) {
        bool unused = false;
        int c = ReadByte(in, &unused);
        if (c == END_OF_STREAM || (c & 0xC0) != 0x80) {
            /* A lead byte that leads nothing is returned as it is. */
            if (c != END_OF_STREAM) PushBack(in, c);
            return lead;
        }
        value = (value << 6) | (c & 0x3F);
    }
    return value;
}

/* ISO-2022 states. */
const DWORD kPlain = 0;
const DWORD kTwoByte = 1;
const DWORD kEscape = 2;       /* after ESC */
const DWORD kEscDollar = 3;    /* after ESC $ */
const DWORD kEscDollarParen = 4;
const DWORD kEscParen = 5;

// Follows the escape sequences while handing their bytes on to the caller. After ESC $ B the state
// is kTwoByte, so 0x24 comes out as 0xA4; ESC ( B returns to plain bytes. The state lives in the
// stream because each call sees a single byte.
int DecodeIso2022(html_input* in, int c) {
    switch (in->iso2022_state) {
    case kEscape:
        if (c == '$')
            in->iso2022_state = kEscDollar;
        else if (c == '(')
            in->iso2022_state = kEscParen;
        else
            in->iso2022_state = kPlain;
        return c;
    case kEscDollar:
        // A parenthesis means one more byte belongs to the sequence; any other byte ends it and
        // two-byte text begins.
        in->iso2022_state = c == '(' ? kEscDollarParen : kTwoByte;
        return c;
    case kEscDollarParen:
        in->iso2022_state = kTwoByte;
        return c;
    case kEscParen:
        in->iso2022_state = kPlain;
        return c;
    default:
        break;
    }
    if (c == 27) {
        in->iso2022_state = kEscape;
        return c;
    }
    return in->iso2022_state == kTwoByte ? (c | 0x80) : c;
}

// O_EXCL makes the open fail with EEXIST when the name is taken, which Spill relies on to try the
// next number. On success the caller owns the open file.
bool CanSpill(const char* path, FILE** file) {
    int fd = ::open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    *file = ::fdopen(fd, "wb");
    if (!*file) {
        ::close(fd);
        ::unlink(path);
        return false;
    }
    return true;
}

// Runs when Orvek_putc has just filled the last byte of the buffer, and leaves either an open file
// that takes all later bytes or a null buffer that makes later writes do nothing.
void Spill(html_output* out) {
    const char* directory = temp_directory[0] ? temp_directory : "/tmp/";
    size_t dir_length = std::strlen(directory);
    bool separator = dir_length > 0 && (directory[dir_length - 1] == '/' || directory[dir_length - 1] == '\\');
    FILE* file = nullptr;
    for (long number = 0; number <= kLastSpillNumber && !file; ++number) {
        if (number == 0)
            std::snprintf(out->temp_name, sizeof out->temp_name, "$MIME_PART");
        else
            std::snprintf(out->temp_name, sizeof out->temp_name, "$MIME_PART_%ld", number);
        int written = std::snprintf(out->temp_path, sizeof out->temp_path, "%s%s%s", directory,
                                    separator ? "" : "/", out->temp_name);
        // A path cut short would name another file, so the search ends here as a failure.
        if (written < 0 || (size_t)written >= sizeof out->temp_path) break;
        if (CanSpill(out->temp_path, &file)) break;
        // Only a taken name is worth another number; a missing directory, say, would fail the same
        // way each time.
        if (errno != EEXIST) break;
    }
    if (!file) {
        out->temp_name[0] = 0;
        out->temp_path[0] = 0;
        out->status = kFileIO;
        // The buffer is the caller's, so it is only let go of, not freed.
        out->buffer = nullptr;
        return;
    }
    // The position still points at the byte just stored: with a size of 4096 it is 4095, and 4096
    // bytes are written.
    DWORD used = out->position + 1;
    if (std::fwrite(out->buffer, 1, used, file) != used) out->status = kFileIO;
    out->file = file;
    std::memset(out->buffer, 0, out->size);
    size_t name_length = std::strlen(out->temp_name);
    // Leaves room for a zero at the end: a buffer of 8 bytes receives the first 7 characters of
    // the name, while temp_name keeps it whole.
    if (name_length >= out->size) name_length = out->size - 1;
    std::memcpy(out->buffer, out->temp_name, name_length);
    out->position = (DWORD)name_length;
}

}  // namespace

// The text is not copied and must outlive the stream. A length of 0 means it ends at its first
// zero byte; with a length given, zero bytes inside it are read as characters.
html_input* OpenInputFromText(const char* text, DWORD length) {
    if (!text) return nullptr;
    html_input* in = NewInput();
    if (!in) return nullptr;
    in->text = text;
    in->text_length = length ? length : (DWORD)std::strlen(text);
    return in;
}

html_input* OpenInputFromBodyContext(body_context* body, body_context* second) {
    if (!body) return nullptr;
    html_input* in = NewInput();
    if (!in) return nullptr;
    in->body = body;
    in->second = second;
    return in;
}

html_input* OpenInput(FILE* file) {
    if (!file) return nullptr;
    html_input* in = NewInput();
    if (in) in->file = file;
    return in;
}

// Frees the stream alone; the text, file or body it read from stays with the caller.
void FreeInputStream(html_input* in) {
    delete in;
}

int ReadCharFromStream(html_input* in) {
    if (!in) return END_OF_STREAM;
    bool nbsp = false;
    int c = ReadByte(in, &nbsp);
    // The flag holds for one read only, so a caller must look at it before reading on.
    in->end_of_file = 0;
    if (c == END_OF_STREAM) {
        /* Outside UTF-8 the end is first delivered once as a blank. */
        if (in->encoding != ENC_UTF8 && !in->end_blank) {
            in->end_blank = 1;
            in->nbsp = 1;
            in->end_of_file = 1;
            return ' ';
        }
        in->nbsp = 0;
        return END_OF_STREAM;
    }
    in->nbsp = nbsp ? 1 : 0;
    // The blank must not reach DecodeIso2022, which would turn 0x20 into 0xA0 in two-byte text.
    if (nbsp) return c;
    if (in->encoding == ENC_UTF8) {
        c = DecodeUtf8(in, c);
    } else if (in->encoding == ENC_ISO2022) {
        c = DecodeIso2022(in, c);
    }
    if (c == '\n') {
        ++in->curline;
        in->curcol = 1;
    } else {
        // Columns count decoded characters, so a UTF-8 sequence of three bytes moves on by one.
        ++in->curcol;
    }
    return c;
}

// Clears the whole struct, so the encoding and after_body must be set after this call, and a file
// still open in it must be closed before.
html_output* OpenOutputForText(html_output* output, char* buffer, DWORD size) {
    if (!output || !buffer || !size) return nullptr;
    std::memset(output, 0, sizeof *output);
    output->buffer = buffer;
    output->size = size;
    return output;
}

void Orvek_putc(unsigned int byte, html_output* output) {
    if (!output) return;
    if (output->file) {
        if (std::fputc((int)(byte & 0xFF), output->file) == EOF) output->status = kFileIO;
        return;
    }
    if (!output->buffer || output->position >= output->size) return;
    output->buffer[output->position] = (char)byte;
    // Text that stays in memory is at most size - 1 bytes: with a size of 4, the fourth byte
    // triggers the spill. No terminating zero is written; position gives the length.
    if (output->position + 1 >= output->size)
        Spill(output);
    else
        ++output->position;
}

void CloseOutput(html_output* output) {
    if (output && output->file) {
        // Closing flushes what stdio still holds, so a full disk may show only here; read status
        // after this call. The spill file itself stays on disk under temp_path.
        if (std::fclose(output->file) != 0) output->status = kFileIO;
        output->file = nullptr;
    }
}
