/* Where an export's text goes: output and attachment directories, the log
 * file, the output file (always through the one path check), the buffer
 * with its MIME block and byte order mark, the flush to file or ActOnText,
 * and the CSV roll-over into numbered files. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include <vadav/env.h>
#include <vadav/time.h>

#include "base/heap.h"
#include "base/status.h"
#include "collection/export.h"
#include "collection/export_writer.h"
#include "session/dates.h"
#include "session/outpaths.h"

namespace {

// Settles where an export writes, moves its text there through one buffer and releases everything
// at the end. ExportOpenDestinations reads the options, fixes the paths and opens log, file and
// buffer, so it has to succeed before text is appended. ExportAppend fills the buffer and calls
// ExportFlush when it is full; the flush gives the text to the file, else to the ActOnText event,
// else leaves it in memory. ExportRollOver swaps the file between rows, and ExportCleanUp does the
// last flush. They share the state in export_run, above all write_position, event_threshold and
// overflowed.
constexpr const char* kRule = "--------------------------------------------------\n";

/* Posts a message and writes it to the server log. */
void Report(const std::string& text, STATUS status) {
    OrvekPostMessage(text.c_str());
    AddInLogMessageText("%s", status, text.c_str());
}

/* A failure that ends the run: reported, written to the log, log closed. */
void Fail(export_run& run, const std::string& text, WORD lastError) {
    Report(text, kBadArgument);
    OrvekCollection* c = run.collection;
    if (c->log_file) {
        fprintf(c->log_file, "%s%s\n", kRule, text.c_str());
        fclose(c->log_file);
        // Nulled because ExportCleanUp closes a log that is still set; a stale pointer would be
        // closed twice.
        c->log_file = nullptr;
    }
    c->last_error = lastError;
}

/* Opens a file below an allowed output folder; null (status set) otherwise. */
FILE* OpenConfined(const std::string& path, const char* mode, STATUS* status) {
    char resolved[EXPORT_PATH_SIZE];
    *status = ConfineOutputPath(path.c_str(), resolved, sizeof resolved);
    if (*status) return nullptr;
    /* A symbolic link as the last part (even one that leads nowhere yet)
     * is never followed. */
    FILE* file = CreateConfinedFile(resolved, status, mode[0] == 'a' ? kCreateAppend : kCreateReplace);
    if (*status == kBadPath) *status = kNotFound;
    return file;
}

// A dot counts only behind the last separator: "/out/x.csv" gives "/out/x", while "/out.d/x" comes
// back unchanged.
std::string WithoutExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("/\\");
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

/* A DirectPrint= name may not break out of its header line or quotes. */
std::string HeaderName(const std::string& name) {
    std::string out;
    // Characters are dropped, not escaped. A name made up of nothing else ends up empty, and
    // StartBuffer then writes no MIME block.
    for (char c : name)
        if (c != '\r' && c != '\n' && c != '"' && c != '\\') out += c;
    return out;
}

// A default path is filled in without setting has_path, so the later steps can still tell that the
// caller gave none and leave the attachment folder to the options.
void SettleDirectories(export_run& run) {
    run.output_directory.clear();
    if (run.to_file && run.has_path) {
        // The separator is kept: "/out/x.csv" gives "/out/". A bare file name leaves the folder
        // empty, and the temporary folder steps in below.
        size_t cut = run.path.rfind('\\');
        if (cut == std::string::npos) cut = run.path.rfind('/');
        if (cut != std::string::npos) run.output_directory = run.path.substr(0, cut + 1).substr(0, 2047);
    }
    if (run.to_file && !run.has_path) {
        /* No file in the process's working directory: a default name in the
         * temporary folder, which the path check allows. */
        const char* name = (run.format & EXPORT_FORMAT_CSV)    ? "export.csv"
                           : (run.format & EXPORT_FORMAT_JSON) ? "export.json"
                           : (run.format & EXPORT_FORMAT_XML)  ? "export.xml"
                                                               : "export.txt";
        run.path = std::string(temp_directory) + name;
    }
    if (run.output_directory.empty()) run.output_directory = temp_directory;
    std::string value;
    if (ExportOption(run, "AttachmentDirectory", value, 2047) && !value.empty()) run.attachment_directory = value;
    else if (ExportOption(run, "ImageDirectory", value, 2047) && !value.empty()) run.attachment_directory = value;
    // A caller's path overrides both options: "/out/x.csv" puts attachments in "/out/x_files".
    if (run.has_path) run.attachment_directory = WithoutExtension(run.path) + "_files";
    if (!run.attachment_directory.empty() && run.attachment_directory.back() != '/') run.attachment_directory += '/';
    std::string base = run.attachment_directory;
    if (!base.empty() && base.back() == '/') base.pop_back();
    size_t back = base.rfind('\\');
    run.attachment_base = back == std::string::npos ? base : base.substr(back + 1);
}

/* The attachment directory must pass the path check (it comes from the
 * caller's options); created when missing where asked to. */
STATUS CheckAttachmentDirectory(export_run& run, bool create) {
    if (run.attachment_directory.empty()) return kOK;
    std::string dir = run.attachment_directory;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    char resolved[EXPORT_PATH_SIZE];
    STATUS status = ConfineOutputPath(dir.c_str(), resolved, sizeof resolved);
    if (status) return status;
    // Only the last folder level is made, so its parent must exist; a folder already there counts
    // as success.
    if (create && mkdir(resolved, 0700) != 0 && errno != EEXIST) return kFileIO;
    return kOK;
}

// A log that cannot be opened is reported but does not stop the export; log_file is then null,
// which Fail tests before writing.
void OpenLog(export_run& run) {
    std::string value;
    if (!ExportOption(run, "Logging", value) || value.empty() || strcasecmp(value.c_str(), "None") == 0) return;
    OrvekCollection* c = run.collection;
    c->log_level = stristr(value.c_str(), "Error") ? 1 : 2;
    std::string name = WithoutExtension(run.path) + ".log";
    const char* format = ExportFormatName(run.format);
    STATUS status = 0;
    c->log_file = OpenConfined(name, run.has_resume_point ? "a" : "w", &status);
    if (!c->log_file) {
        Report("Failed to open log file '" + name + "' for " + format, kBadArgument);
        return;
    }
    OrvekPostMessage(((run.has_resume_point ? "Re-Opened log file '" : "Opened log file '") + name + "' for " +
                      format).c_str());
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    char date[128] = {0};
    if (ConvertTIMEDATEToSMTPDate(&now, date))
        fprintf(c->log_file, "Opened log file '%s' for export to %s at %s\n%s", name.c_str(), format, date, kRule);
    else
        fprintf(c->log_file, "Opened log file '%s' for export to %s\n%s", name.c_str(), format, kRule);
}

void ReadDestinationOptions(export_run& run) {
    std::string value;
    if (ExportOption(run, "MaxRowsPerFile", value)) run.rows_per_file = (DWORD)strtoul(value.c_str(), nullptr, 10);
    if (ExportOptionText(run, "DirectPrint", value)) run.direct_print = HeaderName(value);
    if (ExportOption(run, "OutputToEvent", value)) {
        if (strcasecmp(value.c_str(), "Yes") == 0) {
            run.event_output = true;
            run.event_threshold = 0;
        } else {
            // A size of 0 turns the event off; others are held between 2048 and 64382, so 100
            // becomes 2048 and 65000 becomes 64382. The threshold 0 set for Yes lets each flush
            // deliver what it has.
            WORD n = (WORD)strtoul(value.c_str(), nullptr, 10);
            run.event_output = n != 0;
            run.event_threshold = n == 0 ? 0 : n < 2048 ? 2048 : n > 64382 ? 64382 : n;
        }
    }
}

void StartBuffer(export_run& run) {
    run.write_position = 0;
    run.buffer[0] = 0;
    // The block goes in ahead of the byte order mark, which must begin the body and not the first
    // header line. JSON wins over the other formats, and CSV over XML where both bits are set.
    if (!run.direct_print.empty()) {
        std::string block;
        if (run.format & EXPORT_FORMAT_JSON) block = "Content-Type: application/json\r\n\r\n";
        else if (run.format & EXPORT_FORMAT_XML && !(run.format & EXPORT_FORMAT_CSV))
            block = "Content-Type: text/xml\r\n\r\n";
        else
            block = "Content-Type: text/csv; name=\"" + run.direct_print +
                    "\"\r\nContent-Disposition: attachment; filename=\"" + run.direct_print + "\"\r\n\r\n";
        ExportAppend(run, block.data(), block.size());
    }
    /* The mark is UTF-8's: text in another set has none. */
    if (run.add_bom && !ExportWritesOtherSet(run)) ExportAppend(run, "\xEF\xBB\xBF", 3);
}

}  // namespace

// A failed call can leave the output file or the log open in the run, so ExportCleanUp is needed
// after failure as well.
STATUS ExportOpenDestinations(export_run& run) {
    ReadDestinationOptions(run);
    SettleDirectories(run);
    ExportBuildRenderProperties(run);
    const char* format = ExportFormatName(run.format);
    {
        bool create = run.has_path || run.field_files != export_field_files::none;
        STATUS status = CheckAttachmentDirectory(run, create);
        if (status) {
            Fail(run, "Refused attachment directory '" + run.attachment_directory + "' for " + format +
                          " file: it must lie in an allowed output folder", (WORD)kNotFound);
            return kNotFound;
        }
    }
    if (run.debug_level)
        Report(run.has_path ? "Opening " + std::string(format) + " file '" + run.path + "'..."
                            : "Generating " + std::string(format) + " stream...",
               0);
    if (run.to_file) {
        // The log opens before the output file so that Fail can record a failed open in it.
        OpenLog(run);
        OrvekPostMessage(("Exporting " + std::string(format) + " file to '" + run.path + "'...").c_str());
        STATUS status = 0;
        run.file = OpenConfined(run.path, run.has_resume_point ? "a" : "w", &status);
        if (!run.file) {
            /* A path outside the allowed folders is a bad argument, not a full disk. */
            WORD error = status == kFileIO ? (WORD)kNoMemory : (WORD)kNotFound;
            Fail(run, "Failed to open " + std::string(format) + " file '" + run.path + "'", error);
            return error;
        }
        if (run.debug_level && run.has_path)
            Report("Open " + std::string(format) + " file '" + run.path + "' successfully", 0);
    }
    // A buffer already in the run must hold EXPORT_OUTPUT_SIZE bytes, since buffer_size is set to
    // that below. own_buffer marks the one allocated here, the only one ExportCleanUp deletes.
    if (!run.buffer) {
        run.buffer = new (kCounted) char[EXPORT_OUTPUT_SIZE];
        if (!run.buffer) {
            run.collection->last_error = (WORD)kNoMemory;
            return kNoMemory;
        }
        run.own_buffer = true;
    }
    run.buffer_size = EXPORT_OUTPUT_SIZE;
    StartBuffer(run);
    return kOK;
}

// Copies the text in pieces, flushing between them when a file or event can take it. False means
// that some of the text was not stored; an empty text gives true even after an overflow.
bool ExportAppend(export_run& run, const char* text, size_t length) {
    while (length > 0) {
        if (run.overflowed) return false;
        // One byte is held back for the terminator: with buffer_size 10 and write_position 6 there
        // is room for 3.
        size_t room = run.buffer_size - 1 - run.write_position;
        if (length <= room) {
            memcpy(run.buffer + run.write_position, text, length);
            run.write_position += length;
            run.buffer[run.write_position] = 0;
            return true;
        }
        if (run.file || run.event_output) {
            /* Fill to a whole character, hand over, go on. */
            size_t take = room;
            while (take > 0 && ((unsigned char)text[take] & 0xC0) == 0x80) --take;
            // take has moved back while the first byte left out is a UTF-8 continuation byte. With
            // room for 3 and the bytes 61 62 C3 A9, the cut would fall before A9, so take drops to
            // 2 and the last character goes whole into the next piece.
            memcpy(run.buffer + run.write_position, text, take);
            run.write_position += take;
            run.buffer[run.write_position] = 0;
            WORD threshold = run.event_threshold;
            // Lifted for this one flush: ExportFlush would otherwise hold back a buffer below the
            // threshold, and no room would be gained.
            run.event_threshold = 0;
            ExportFlush(run);
            run.event_threshold = threshold;
            text += take;
            length -= take;
            if (take == 0 && run.write_position != 0) return false; /* nothing could be handed over */
            continue;
        }
        // With neither file nor event the buffer is itself the result. The text is cut at a whole
        // character, and overflowed then refuses later text, so that a shorter piece cannot land
        // behind the gap.
        size_t take = room;
        while (take > 0 && ((unsigned char)text[take] & 0xC0) == 0x80) --take;
        memcpy(run.buffer + run.write_position, text, take);
        run.write_position += take;
        run.buffer[run.write_position] = 0;
        run.overflowed = true;
        run.collection->last_error = (WORD)kNoMemory;
        run.collection->error_class = 20035;
        return false;
    }
    return true;
}

void ExportFlush(export_run& run) {
    if (!run.buffer) return;
    // The length is measured up to the first zero byte, so the text must hold none inside, and
    // whoever fills the buffer must keep it terminated.
    run.write_position = strlen(run.buffer);
    if (run.file) {
        if (run.write_position) {
            fwrite(run.buffer, 1, run.write_position, run.file);
            if (run.write_position > 1000) fflush(run.file);
            memset(run.buffer, 0, run.write_position);
            run.write_position = 0;
        }
    } else if (run.event_output && run.write_position) {
        // Text below the threshold stays and grows with later appends; ExportCleanUp sets the
        // threshold to 0 to deliver the rest.
        if (run.event_threshold && run.write_position < run.event_threshold) return;
        run.collection->RaiseActOnText(run.buffer, (WORD)run.write_position);
        memset(run.buffer, 0, run.write_position);
        run.write_position = 0;
    }
}

STATUS ExportRollOver(export_run& run) {
    OrvekCollection* c = run.collection;
    // The zero tests come first: rows_per_file is the divisor, and 0 entries would pass as a full
    // file. With MaxRowsPerFile=1000 the file changes at 1000, 2000 and so on.
    if (!run.to_file || !(run.format & EXPORT_FORMAT_CSV) || !run.rows_per_file || !c->EntriesProcessed ||
        c->EntriesProcessed % run.rows_per_file)
        return kOK;
    // Rows still in the buffer belong to the old file, so they go out before it closes.
    ExportFlush(run);
    if (run.file) fclose(run.file);
    run.file = nullptr;
    const char* format = ExportFormatName(run.format);
    size_t dot = run.path.rfind('.');
    size_t slash = run.path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        Fail(run, "Problem opeing " + std::string(format) + " file '" + run.path + "'", (WORD)kNoMemory);
        return kNoMemory;
    }
    // run.path stays as it was, so each number goes into the first name: with 1000 rows per file,
    // "/out/x.csv" is followed by "/out/x2.csv" at 1000 entries and "/out/x3.csv" at 2000.
    std::string name = run.path.substr(0, dot) + std::to_string(c->EntriesProcessed / run.rows_per_file + 1) +
                       run.path.substr(dot);
    STATUS status = 0;
    run.file = OpenConfined(name, "w", &status);
    if (!run.file) {
        Fail(run, "Failed to open " + std::string(format) + " file '" + name + "'", (WORD)kNoMemory);
        return kNoMemory;
    }
    if (!run.title_line_copy.empty()) ExportAppend(run, run.title_line_copy.data(), run.title_line_copy.size());
    return kOK;
}

// The flush must come before the file is closed and the buffer freed. Text kept only in memory has
// to be read before this call, because the run gives up its buffer here, whoever owns it.
void ExportCleanUp(export_run& run) {
    if (run.buffer && (run.file || run.event_output)) {
        run.event_threshold = 0;
        ExportFlush(run);
    }
    if (run.file) fclose(run.file);
    run.file = nullptr;
    OrvekCollection* c = run.collection;
    if (c && c->log_file) {
        fclose(c->log_file);
        c->log_file = nullptr;
    }
    ExportFreeWriterState(run);
    if (run.items) FreeExportItemContext(run.items);
    run.items = nullptr;
    if (run.own_buffer) delete[] run.buffer;
    run.buffer = nullptr;
    run.own_buffer = false;
}
