/* The archive engine: one run writes a collection as pages (kind 0) or MIME
 * messages (web archive, mail archive), a document at a time, each
 * rendered through its form into the "Body" of a scratch note and handed
 * to the item's page or MIME writer; with its options, per-document file
 * names, optional log file, progress reports and the user's break. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <strings.h>

#include <new>
#include <string>
#include <vector>

#include <vadav/compound.h>
#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "attach/files.h"
#include "base/handles.h"
#include "base/heap.h"
#include "base/status.h"
#include "collection/collection.h"
#include "export/export.h"
#include "item/rtitem.h"
#include "records/fields.h"
#include "session/dates.h"
#include "session/dbaccess.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"

#include "export/archive_internal.h"

namespace archive_engine {

/* The exclusion list's room; further UNIDs are ignored (logged). */
constexpr size_t kMaxExclusions = 50;
// kNameRoom counts UTF-8 characters, not bytes; kFormRoom counts bytes and includes the
// terminator.
constexpr size_t kNameRoom = 63;
constexpr WORD kFormRoom = 64;
const char kRule[] = "--------------------------------------------------\n";

// Gives 32 hexadecimal digits, the high word of each pair first and zeros kept. This text is the
// default file name of a document and its key in page_names, so the two must be formed alike.
std::string UnidText(const UNID& unid) {
    char text[40];
    snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX", (unsigned long)unid.File.Innards[1],
             (unsigned long)unid.File.Innards[0], (unsigned long)unid.Note.Innards[1],
             (unsigned long)unid.Note.Innards[0]);
    return text;
}

bool SameUnid(const UNID& a, const UNID& b) { return memcmp(&a, &b, sizeof a) == 0; }

// The key is passed with its equals sign. False leaves the value untouched, so callers that reuse
// one string for several options must test the result before reading it.
bool Option(const std::string& properties, const char* key, std::string* value) {
    std::vector<char> out(PROPERTY_MAX_VALUE + 1, '\0');
    if (properties.empty() || !ExtractProperty_s(properties.c_str(), key, out.data(), PROPERTY_MAX_VALUE))
        return false;
    value->assign(out.data());
    return true;
}

bool Yes(const std::string& value) { return strcasecmp(value.c_str(), "yes") == 0; }

/* Elapsed seconds between two times, from their tick parts. */
float Seconds(const TIMEDATE& from, const TIMEDATE& to) {
    // Ticks are taken as hundredths of a second: a difference of 250 gives 2.5.
    return float((DWORD)(TimeExtractTicks(&to) - TimeExtractTicks(&from))) / 100.0f;
}

const char* TargetName(WORD kind) {
    return kind == ARCHIVE_KIND_HTML   ? "HTML"
           : kind == ARCHIVE_KIND_MAIL ? "Mail Archive (.eml)"
                                       : "Web Archive (.mht)";
}

// Sends one text to the session's messages and to the log. The log gets it as an argument to "%s",
// so a percent sign in a file name or title is not read as a format.
void Post(const char* text, STATUS logStatus) {
    OrvekPostMessage(text);
    AddInLogMessageText("%s", logStatus, text);
}

void archive_run::RenderWithFormFailure(const char* title, STATUS status) {
    char error[1025] = "";
    // The mask keeps the low 14 bits of the status, which number the message string.
    OSLoadString(NULLHANDLE, status & 0x3FFF, error, sizeof error - 1);
    const std::string text = title && *title ? std::string("RenderWithForm [") + title + "]: " + error
                                             : std::string("RenderWithForm: ") + error;
    Post(text.c_str(), status);
    /* a document the run could not render is a run that failed, never one
     * that reports it wrote what it did not */
    if (!c_->last_error) Fail((WORD)status, kClassExport);
}

// strtok writes terminators into its text, so it works on the extracted copy and props_ stays
// whole. Portions that are not UNIDs are skipped and do not count towards the limit: 52 valid ones
// give 50 kept and 2 reported as ignored.
void archive_run::ReadExclusions() {
    std::string list;
    if (!Option(props_, "ExcludeUNIDs=", &list)) return;
    size_t dropped = 0;
    for (char* portion = strtok(list.data(), ","); portion; portion = strtok(nullptr, ",")) {
        while (*portion == ' ') ++portion;
        UNID unid{};
        if (!UNIDFromUNIDString(&unid, portion, 0, 0, 0)) continue;
        if (excluded_.size() < kMaxExclusions)
            excluded_.push_back(unid);
        else
            ++dropped;
    }
    if (dropped)
        AddInLogMessageText("%s: ExcludeUNIDs= holds more than %d UNIDs; %ld more ignored", 0,
                            session_->product_name, (int)kMaxExclusions, (long)dropped);
}

// Opens the log beside the export file, if Logging= asks for one: "/out/mail.eml" and "/out/mail/"
// both give "/out/mail.log". A log that cannot be opened is reported, and the export goes on
// without it.
void archive_run::OpenLog() {
    std::string logging;
    if (!Option(props_, "Logging=", &logging) || logging.empty() || strcasecmp(logging.c_str(), "None") == 0)
        return;
    // Level 1 logs documents with errors, level 2 also those without. A value that does not
    // contain "Error" gives level 2.
    logLevel_ = stristr(logging.c_str(), "Error") ? 1 : 2;
    std::string name = fileName_;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    if (!name.empty() && name.back() == '/') name.pop_back();
    name += ".log";
    // A resumed run adds to its log even without AppendLog=, since the first part of the run may
    // have left one under the same name.
    const bool append = appendLog_ || resuming_;
    STATUS status = kOK;
    /* a new log, or the one AppendLog= names added to: never one replaced */
    log_ = CreateConfinedFile(name.c_str(), &status, append ? kCreateAppend : kCreateNew);
    char text[SESSION_MESSAGE_SIZE];
    if (!log_) {
        struct stat there;
        // lstat looks at the name itself, so a symbolic link that leads nowhere still counts as a
        // file that is there.
        snprintf(text, sizeof text, "Failed to open log file '%s' for %s%s", name.c_str(), TargetName(kind_),
                 !append && lstat(name.c_str(), &there) == 0
                     ? ": a file of that name is there already (AppendLog='Yes' adds to it)"
                     : "");
        Post(text, kBadArgument);
        logLevel_ = 0;
        return;
    }
    snprintf(text, sizeof text, append ? "Re-Opened log file '%s' for %s" : "Opened log file '%s' for %s",
             name.c_str(), TargetName(kind_));
    OrvekPostMessage(text);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    char date[128] = "";
    if (ConvertTIMEDATEToSMTPDate(&now, date) && date[0])
        fprintf(log_, "Opened log file '%s' for export to %s at %s\n", name.c_str(), TargetName(kind_), date);
    else
        fprintf(log_, "Opened log file '%s' for export to %s\n", name.c_str(), TargetName(kind_));
    fputs(kRule, log_);
    fflush(log_);
}

// The trailer is left out for a run the user broke off, so "Completed processing" does not appear
// for it. A second call finds log_ null and does nothing.
void archive_run::CloseLog(bool trailer) {
    if (!log_) return;
    if (trailer) {
        fputs(kRule, log_);
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        char date[128] = "";
        if (ConvertTIMEDATEToSMTPDate(&now, date) && date[0])
            fprintf(log_, "Completed processing: %s\n", date);
        else
            fputs("Completed processing\n", log_);
    }
    fclose(log_);
    log_ = nullptr;
}

/* The caller's text receives the settled options when they fit its room;
 * else the run stops before anything is written. */
bool archive_run::SettleCallerText() {
    if (!r_.properties) return true;
    // The size counts the terminator, which the memcpy below copies along with the text.
    if (props_.size() + 1 > COLLECTION_ARCHIVE_PROPERTY_ROOM) {
        char text[SESSION_MESSAGE_SIZE];
        snprintf(text, sizeof text,
                 "%s: the options of the %s export do not fit in %d bytes; nothing written",
                 session_->product_name, TargetName(kind_), (int)COLLECTION_ARCHIVE_PROPERTY_ROOM);
        Post(text, kValueTooBig);
        Fail(kValueTooBig, kClassBadArgument);
        return false;
    }
    memcpy(r_.properties, props_.c_str(), props_.size() + 1);
    return true;
}

// Settles the stem that the run's file names start with, and the options that tell the renderer
// about it. For "/out/mail.eml" without a prefix, path_ becomes "/out/mail", writePos_ 9 and
// prefix_ "mail"; with CollectionPrefix='x' they are "/out/x", 6 and "x". OwnName supplies the
// rest of each name.
bool archive_run::Names() {
    if (!fileName_.empty()) {
        path_ = fileName_;
        std::string value;
        if (Option(props_, "CollectionPrefix=", &value)) {
            const size_t slash = path_.rfind('/');
            if (slash != std::string::npos) {
                path_.resize(slash + 1);
                /* a prefix names a file, never a folder elsewhere */
                if (value.find('/') != std::string::npos || value == "..") {
                    Post("RAVIK: CollectionPrefix= must be a plain file name", kNotFound);
                    Fail(kNotFound, kClassBadArgument);
                    return false;
                }
                path_ += value;
            }
            writePos_ = path_.size();
        } else {
            const size_t dot = path_.rfind('.');
            if (dot != std::string::npos) path_.resize(dot);
            writePos_ = path_.size();
            // With subdirectories the stem is itself a folder. It is checked against the permitted
            // output places before it is created, and a refusal ends the run.
            if (useSub_) {
                char resolved[1024];
                if (ConfineOutputPath(path_.c_str(), resolved, sizeof resolved) != kOK ||
                    !MakeDirectoryIfNecessary(path_.c_str())) {
                    Fail(kBadPath, kClassExport);
                    return false;
                }
            }
        }
        const size_t slash = path_.rfind('/');
        prefix_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    }
    char addition[600];
    snprintf(addition, sizeof addition, " PreserveSpaces='yes' CollectionPrefix='%s' Extension='%s'",
             prefix_.c_str(), extension_.c_str());
    /* The pages link to each other by the names this run gives them: the
     * stem of a document's file as seen from another's page, put first so
     * that the renderer takes it over a prefix of the caller's. */
    linkStem_ = prefix_.empty() || useSub_ ? "" : prefix_ + "_";
    // The stem ends in the same underscore that OwnName puts before a name: prefix "mail" gives
    // "mail_". With subdirectories the pages lie in one folder and need no stem.
    linkOptions_ = "CollectionPrefix='" + linkStem_ + "' ";
    props_ += addition;
    // MIME options that only mirror props_ must be copied again after the additions; options the
    // caller gave separately stay as they were.
    if (mimeIsProps_) mime_ = props_;
    return SettleCallerText();
}

// Reads the request and the option string into the run's state. False means the run must not go
// on. Order matters: options are read before the log opens, the log before the output names are
// settled, and the collection is sorted before its first entry is used.
bool archive_run::SetUp() {
    kind_ = r_.kind > ARCHIVE_KIND_MAIL ? ARCHIVE_KIND_WEB : r_.kind;
    if (r_.properties)
        props_.assign(r_.properties, r_.properties_length ? r_.properties_length : strlen(r_.properties));
    // Cuts the text at its first null character, since a length given by the caller may reach past
    // it; what is appended later would otherwise lie behind a terminator and go unseen.
    props_.resize(strlen(props_.c_str()));
    mimeIsProps_ = !r_.mime_options;
    if (r_.mime_options)
        mime_.assign(r_.mime_options, r_.mime_length ? r_.mime_length : strlen(r_.mime_options));
    else
        mime_ = props_;
    mime_.resize(strlen(mime_.c_str()));
    if (r_.format && *r_.format) format_ = r_.format;
    if (strcasecmp(format_.c_str(), "xhtml") == 0) close_ = " /";
    if (r_.act_on_text) c_->ActOnText = r_.act_on_text;
    if (r_.query_link_data) c_->QueryLinkData = r_.query_link_data;
    if (!c_->ActOnText) {
        // Without an ActOnText handler there is nothing to receive event output, so those options
        // are removed. EliminateProperty edits the characters in place, and the string's size is
        // then brought back in line with its terminator.
        for (std::string* text : {&props_, &mime_}) {
            EliminateProperty(text->data(), "OutputToEvent=");
            EliminateProperty(text->data(), "OutputAllToEvent=");
            text->resize(strlen(text->c_str()));
        }
    }
    ReadExclusions();
    std::string value;
    // "Yes" sets 8192, a value starting with "Max" the largest DWORD, and "No" zero. Other values
    // are read as numbers and raised to at least 256: "4096" stays 4096, while "100" and text that
    // is no number become 256.
    if (!props_.empty() && Option(props_, "DataImages=", &value)) {
        if (Yes(value))
            dataImages_ = 8192;
        else if (strncasecmp(value.c_str(), "Max", 3) == 0)
            dataImages_ = 0xFFFFFFFFu;
        else if (strcasecmp(value.c_str(), "No") == 0)
            dataImages_ = 0;
        else {
            dataImages_ = (DWORD)strtoul(value.c_str(), nullptr, 10);
            if (dataImages_ < 256) dataImages_ = 256;
        }
    }
    native_ = Option(props_, "NativeRender=", &value) && Yes(value);
    OSCurrentTIMEDATE(&runStart_);
    c_->EntriesProcessed = 0;
    // An unreadable UNID leaves resuming_ false, and the run then starts at the first document.
    if (Option(props_, "ResumeAfterUNID=", &value) && UNIDFromUNIDString(&resume_, value.c_str(), 0, 0, 0))
        resuming_ = true;
    appendLog_ = Option(props_, "AppendLog=", &value) && Yes(value);
    if (r_.file_name && *r_.file_name) {
        fileName_ = r_.file_name;
        /* a relative name lies in the session's temporary directory */
        if (fileName_[0] != '/')
            fileName_ = std::string(temp_directory[0] ? temp_directory : "/tmp/") + fileName_;
        /* every file of the run lies beside this one: a name refused is refused before anything is written */
        char resolved[1024];
        if (r_.to_file && ConfineOutputPath(fileName_.c_str(), resolved, sizeof resolved) != kOK) {
            char text[SESSION_MESSAGE_SIZE];
            snprintf(text, sizeof text, "RAVIK: Export to %s filename '%s' invalid", TargetName(kind_),
                     fileName_.c_str());
            Post(text, kBadPath);
            Fail(kBadPath, kClassExport);
            return false;
        }
    }
    if (r_.to_file && !fileName_.empty()) OpenLog();

    // The caller's length comes in here as the working value and goes back at the end of Run. A
    // MIME export with neither file nor caller's buffer gets a staging area of its own to write
    // into.
    if (r_.buffer && r_.length) {
        bufferInUse_ = true;
        length_ = *r_.length;
    } else if (!r_.to_file && kind_ != ARCHIVE_KIND_HTML) {
        staging_.assign(65406, '\0');
    }
    c_->SortCollection(nullptr, nullptr, nullptr, props_.c_str());

    if (kind_ == ARCHIVE_KIND_WEB) {
        extension_ = ".mht";
    } else if (kind_ == ARCHIVE_KIND_MAIL) {
        extension_ = ".eml";
    } else {
        extension_ = ".html";
        // ".htm" comes last because it is also contained in ".html"; tried first, it would win for
        // both. A name with none of the three keeps ".html".
        for (const char* candidate : {".html", ".xhtml", ".htm"})
            if (stristr(fileName_.c_str(), candidate)) {
                extension_ = candidate;
                break;
            }
        /* an .xhtml page is read as XML: it is written as XHTML */
        if (extension_ == ".xhtml") {
            format_ = "XHTML";
            close_ = " /";
        }
    }
    useSub_ = Option(mime_, "UseSubdirectory=", &value) && Yes(value);
    // Capsule 0 writes documents singly, 1 gathers them and writes once after the last, and 2
    // writes them singly with a closing marker. Values starting with "chap" select 1 with
    // chapters, and a number above 2 counts as 2. Without the option 2 is used and also added to
    // props_, so that the renderer sees the same choice.
    if (Option(props_, "Capsule=", &value)) {
        if (strncasecmp(value.c_str(), "chap", 4) == 0) {
            capsule_ = 1;
            chapter_ = true;
        } else if (strcasecmp(value.c_str(), "No") == 0) {
            capsule_ = 0;
        } else if (Yes(value)) {
            capsule_ = 1;
        } else {
            const unsigned long n = strtoul(value.c_str(), nullptr, 10);
            capsule_ = n > 2 ? 2 : (WORD)n;
        }
    } else {
        props_ += " Capsule='2'";
        capsuleAdded_ = true;
    }
    if (Option(props_, "IncludeTOC=", &value)) {
        if (Yes(value))
            toc_ = true;
        else if (strcasecmp(value.c_str(), "No") == 0)
            toc_ = false;
        else {
            // A number is a threshold: "10" turns the tables on for collections of ten entries or
            // more. Zero, a negative number or other text turns them off.
            const long n = atol(value.c_str());
            toc_ = n > 0 && c_->Count >= (DWORD)n;
        }
    } else {
        toc_ = capsule_ == 0;
    }

    orvek_collection* first = c_->first_entry;
    // The run needs at least one entry and an open database behind it. The handle is tested
    // separately, since GetAvailableDatabase also answers TRUE for a database that did not open.
    if (!first || !c_->GetAvailableDatabase(&first->link.File, 1) || !c_->db_handles[c_->current_slot])
        return false;

    if (Option(props_, "ReportInterval=", &value)) interval_ = strtoul(value.c_str(), nullptr, 10);
    // "Yes" and "No" leave the collection's form setting alone, and "Exact" drops the format
    // suffix from form names. Other values replace render_with_form, which RenderFormHandle then
    // reads as a name, a pattern with '*' or a UNID.
    if (Option(props_, "RenderWithForm=", &value) && !Yes(value) && strcasecmp(value.c_str(), "No") != 0) {
        if (strcasecmp(value.c_str(), "Exact") == 0) {
            exact_ = true;
        } else {
            delete[] c_->render_with_form;
            c_->render_with_form = new (kCounted) char[value.size() + 1];
            if (c_->render_with_form) memcpy(c_->render_with_form, value.c_str(), value.size() + 1);
        }
    }
    return Names();
}

/* Pages named by formula: every document's name is known before the first
 * page is written, since pages link to the documents that follow theirs. */
void archive_run::NamePages() {
    std::string formula;
    if (!r_.to_file || !Option(props_, "UniqueIDFormula=", &formula) || formula.empty()) return;
    // Documents that cannot be opened are passed over; links to them fall back on the UNID text.
    for (orvek_collection* e = c_->first_entry->GetNext(1, 1); e; e = e->GetNext(0, 1)) {
        if (!c_->GetAvailableDatabase(&e->link.File, 1) || !c_->db_handles[c_->current_slot]) continue;
        ScopedNote document;
        if (NSFNoteOpenByUNID(c_->db_handles[c_->current_slot], &e->link.Note, 0, document.Out()) != kOK) continue;
        ORIGINATORID oid{};
        NSFNoteGetInfo(document.get(), _NOTE_OID, &oid);
        const std::string unidText = UnidText(UNID{oid.File, oid.Note});
        std::string name;
        // A name the formula spoils is not reported here, because Document computes it again and
        // reports it then. Names equal to the UNID text are not stored, as that is the default
        // anyway.
        if (OutputName(document.get(), unidText, &name, false) && name != unidText) c_->page_names[unidText] = name;
    }
}

// Computes a document's file name without its extension. The UNID text serves when the run writes
// no file, when there is no formula, or when its result is empty. False means the result names no
// file, and the document is then not written; report says whether that is also posted and recorded
// as the run's failure.
bool archive_run::OutputName(NOTEHANDLE note, const std::string& unidText, std::string* name, bool report) {
    *name = unidText;
    std::string formula;
    if (!r_.to_file || !Option(props_, "UniqueIDFormula=", &formula) || formula.empty()) return true;
    char result[257] = "";
    CopyComputedValueToBuffer(session_, note, formula.c_str(), (WORD)formula.size(), NULLHANDLE, nullptr,
                              result, 256, FALSE, 0, FALSE);
    if (!result[0]) return true;
    /* a file name is UTF-8, as the system names files, and holds no
     * control character */
    const std::string utf8 = TextFromLMBCS(result);
    const size_t last = utf8.find_last_of(utf8.find('\\') != std::string::npos ? "\\" : "/");
    std::string part = last == std::string::npos ? utf8 : utf8.substr(last + 1);
    for (char& c : part)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '_';
    /* the name is always a plain file name: a result that names a folder
     * (or nothing) is refused */
    if (part.empty() || part == "." || part == "..") {
        if (!report) return false;
        char text[SESSION_MESSAGE_SIZE];
        snprintf(text, sizeof text, "RAVIK: UniqueIDFormula= gave '%s' for %s, which names no file", utf8.c_str(),
                 unidText.c_str());
        Post(text, kNotFound);
        Fail(kNotFound, kClassBadArgument);
        return false;
    }
    /* 63 characters, never one cut */
    size_t end = 0;
    // Takes one lead byte and then its continuation bytes (10xxxxxx) per round, so the cut falls
    // between characters: 70 two-byte letters leave 63 of them in 126 bytes.
    for (size_t count = 0; end < part.size() && count < kNameRoom; count++) {
        end++;
        while (end < part.size() && ((unsigned char)part[end] & 0xC0) == 0x80) end++;
    }
    part.resize(end);
    *name = part;
    return true;
}

void archive_run::Report(DWORD ordinal, const char* form) {
    if (!interval_ || !c_->first_entry) return;
    // With an interval of 10 the lines come at documents 10, 20 and so on; an ordinal beyond Count
    // is reported whatever the interval.
    if (ordinal % interval_ != 0 && ordinal <= c_->Count) return;
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    char text[SESSION_MESSAGE_SIZE];
    const orvek_collection* first = c_->first_entry;
    const bool filtered = first->view && (first->view->key[0] || first->view->form[0]);
    // When a key or form narrows the view, rows and rendered documents differ, so both numbers are
    // given.
    if (filtered && c_->EntriesProcessed < c_->Count) {
        snprintf(
            text, sizeof text,
            "%ld of %ld rows in view, %ld documents rendered to %s. Only those matching %s were exported.",
            (long)ordinal, (long)c_->Count, (long)c_->EntriesProcessed, TargetName(kind_),
            first->view->key[0] ? "key" : "form");
    } else {
        snprintf(text, sizeof text,
                 "%ld of %ld documents rendered to %s after %3.2f total seconds, %3.2f seconds this interval "
                 "[form: %s]",
                 (long)ordinal, (long)c_->Count, TargetName(kind_), (double)Seconds(runStart_, now),
                 (double)Seconds(intervalStart_, now), form);
        // Restarted only when the timing was shown, so the next figure covers the time since the
        // last line that gave one.
        intervalStart_ = now;
    }
    Post(text, 0);
}

// The closing counterpart of Report, with the same split for narrowed views but no timing. Run
// calls it when a report interval is set.
void archive_run::Summary(DWORD ordinal) {
    char text[SESSION_MESSAGE_SIZE];
    const orvek_collection* first = c_->first_entry;
    const bool filtered = first && first->view && (first->view->key[0] || first->view->form[0]);
    if (filtered && c_->EntriesProcessed < c_->Count)
        snprintf(
            text, sizeof text,
            "%ld of %ld rows in view, %ld documents rendered to %s. Only those matching %s were exported.",
            (long)ordinal, (long)c_->Count, (long)c_->EntriesProcessed, TargetName(kind_),
            first->view->key[0] ? "key" : "form");
    else
        snprintf(text, sizeof text, "%ld of %ld documents rendered to %s", (long)ordinal, (long)c_->Count,
                 TargetName(kind_));
    Post(text, 0);
}

void archive_run::DocumentLog(const std::string& unidText, const TIMEDATE& start) {
    // Level 1 writes a line only for a document whose error mark is set; level 2 writes one for
    // both outcomes.
    if (!log_ || !(logLevel_ == 2 || (logLevel_ == 1 && c_->document_error_mark >= 1))) return;
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    const float took = Seconds(start, now);
    char timing[64] = "";
    // Time is mentioned only above two seconds, so that slow documents stand out.
    if (took > 2.0f) snprintf(timing, sizeof timing, " %3.2f seconds this interval", (double)took);
    const char* what = c_->document_error_mark >= 1 ? "processed with errors" : "processed";
    char when[128] = "";
    if (ConvertTIMEDATEToRelativeTime(&now, when) && when[0])
        fprintf(log_, "%s (%s): %s%s\n", unidText.c_str(), when, what, timing);
    else
        fprintf(log_, "%s: %s%s\n", unidText.c_str(), what, timing);
    fflush(log_);
}

// Hands a finished item to the page or MIME writer. Output goes to the file at path, to the
// caller's buffer or to the staging area, depending on what SetUp found; a failed item is recorded
// in the collection.
void archive_run::WriteItem(OrvekRTItem* item, const std::string& path, const ORIGINATORID* originator) {
    const bool toFile = r_.to_file && !fileName_.empty() && !path.empty();
    // The writers are given the slot counted from one: current_slot 0 is passed as 1.
    const WORD slot = (WORD)(c_->current_slot + 1);
    char* buffer = bufferInUse_ ? r_.buffer : staging_.empty() ? nullptr : staging_.data();
    DWORD stagingLength = (DWORD)staging_.size();
    DWORD* length = bufferInUse_ ? &length_ : staging_.empty() ? nullptr : &stagingLength;
    // The link options stand first so that they are found before a CollectionPrefix= in props_.
    const std::string render = linkOptions_ + props_;
    if (kind_ == ARCHIVE_KIND_HTML) {
        char page[1];
        SaveAsHTMLInternal(item, toFile ? path.c_str() : "0", format_.c_str(), render.c_str(), 0,
                           buffer   ? buffer
                           : toFile ? nullptr
                                    : page,
                           length, toFile ? 1 : 0, c_, nullptr, nullptr, originator, slot, nullptr, nullptr, nullptr);
    } else {
        std::vector<char> htmlProps(render.begin(), render.end());
        htmlProps.push_back('\0');
        std::vector<char> mimeProps(mime_.begin(), mime_.end());
        // The MIME writer gets a private, writable copy of its options with 1024 zero bytes to
        // spare, so what it does to that text does not reach mime_ or the next document.
        mimeProps.resize(mimeProps.size() + 1024, '\0');
        SaveAsMimeInternal(item, toFile ? path.c_str() : "0", r_.content_type, nullptr, format_.c_str(),
                           mimeProps.data(), 0, htmlProps.data(), 0, buffer, length, 1, toFile ? 1 : 0, c_, nullptr,
                           nullptr, originator, slot, 0, nullptr, nullptr, nullptr);
    }
    // The first failure of a run stands; later ones do not replace it.
    if (item->last_status != kOK && !c_->last_error) Fail(item->last_status, item->error_detail);
}

/* A value in the first of the property string's quotes it does not hold. */
std::string Quoted(const std::string& value) {
    // A value such as Bob's holds the first quote and is put in double quotes. One that holds all
    // four gives an empty string, which FolderOptions takes as a sign to add nothing.
    for (char quote : {'\'', '"', '|', '~'})
        if (value.find(quote) == std::string::npos) return quote + value + quote;
    return std::string();
}

/* A page's attachments go into a folder of its own, named as the page
 * without its extension (where its pictures go), so that two documents'
 * files of one name never meet; unless the caller names where they go. */
void archive_run::FolderOptions(const std::string& name) {
    // Needed only for pages written singly to files, and left alone when the caller set either
    // directory.
    if (kind_ != ARCHIVE_KIND_HTML || capsule_ == 1 || !r_.to_file || fileName_.empty()) return;
    std::string value;
    if (Option(props_, "AttachmentDirectory=", &value) || Option(props_, "AttachmentURLDirectory=", &value)) return;
    std::string own = OwnName(name);
    // OwnName ends in extension_, so the subtraction cannot go below zero. With stem "/out/mail"
    // and name N the folder is "/out/mail_N" and the link "mail_N"; with subdirectories they are
    // "/out/mail/N" and "N", relative to the page.
    own.resize(own.size() - extension_.size());
    const std::string folder = path_.substr(0, writePos_) + own;
    const std::string linked = folder.substr(folder.rfind('/') + 1);
    const std::string quotedFolder = Quoted(folder), quotedLink = Quoted(linked);
    if (quotedFolder.empty() || quotedLink.empty()) return;
    props_ += " AttachmentDirectory=" + quotedFolder + " AttachmentURLDirectory=" + quotedLink;
}

// What follows the stem in a file name: prefix "mail" and name N give "_N.html", or "/N.html" with
// subdirectories. With no prefix there is nothing to set apart, and the name stands alone.
std::string archive_run::OwnName(const std::string& name) const {
    return prefix_.empty() ? name + extension_ : useSub_ ? "/" + name + extension_ : "_" + name + extension_;
}

/* The document rendered by the server into the scratch note's "Body": its
 * compound text, the capsule's closing marker, closed. False when nothing
 * is there to write (each failure posted). */
bool archive_run::NativeDocument(DWORD ordinal, NOTEHANDLE note, NOTEHANDLE formNote, const char* title) {
    DHANDLE compound = NULLHANDLE;
    // Until it is closed the compound text is held by this method, so each failure after this
    // point discards it before returning.
    STATUS status = CompoundTextCreate(scratch_.get(), "Body", &compound);
    if (status) {
        RenderWithFormFailure(title, status);
        return false;
    }
    if ((status = CompoundTextAddRenderedNote(compound, note, formNote, 0)) != kOK) {
        RenderWithFormFailure(title, status);
        CompoundTextDiscard(compound);
        return false;
    }
    // The closing marker has to go in while the compound text is still open, after the rendered
    // document.
    if (capsule_ == 2) {
        const std::string closing = CapsuleClosing(ordinal);
        CompoundTextAddParagraphExt(compound, 0xFFFFFFFF, kRunFont, closing.c_str(), (DWORD)closing.size(),
                                    session_->internal ? session_->internal->charset_info : nullptr);
    }
    if ((status = CompoundTextClose(compound, nullptr, nullptr, nullptr, 0)) != kOK) {
        CompoundTextDiscard(compound);
        /* later documents find no scratch note */
        scratch_.Close();
        return false;
    }
    return true;
}

// Takes one entry through opening, naming, filtering, rendering and logging. Entries that cannot
// be opened, have no usable name or do not match the view's form are left out, and the run goes on
// with the next. The scratch note is shared by all documents, so its leftovers are cleared before
// rendering.
void archive_run::Document(orvek_collection* entry, DWORD ordinal) {
    if (!scratch_ || !c_->GetAvailableDatabase(&entry->link.File, 1)) return;
    const DBHANDLE db = c_->db_handles[c_->current_slot];
    if (!db) return;
    TIMEDATE start;
    OSCurrentTIMEDATE(&start);
    ScopedNote note;
    if (NSFNoteOpenByUNID(db, &entry->link.Note, 0, note.Out()) != kOK) return;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
    UNID unid{oid.File, oid.Note};
    const std::string unidText = UnidText(unid);
    std::string name;
    if (!OutputName(note.get(), unidText, &name)) return;
    AboutToProcess(unidText, name);
    char form[kFormRoom] = "";
    NSFItemGetText(note.get(), "Form", form, kFormRoom - 1);
    if (entry->view && entry->view->form[0] &&
        (strlen(form) != strlen(entry->view->form) || strcasecmp(form, entry->view->form) != 0))
        return;
    // Counted after the form filter, so Report and Summary can tell rendered documents from rows
    // passed.
    c_->EntriesProcessed++;
    Report(ordinal, form);

    // Without this the text of the document before would still be in the scratch note.
    NSFItemDelete(scratch_.get(), "Body", 4);
    /* the document's rich text names its faces by the document's font table */
    while (NSFItemDelete(scratch_.get(), "$Fonts", 6) == kOK) {
    }
    BLOCKID fonts{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    if (NSFItemInfo(note.get(), "$Fonts", 6, &fonts, &type, &value, &valueLength) == kOK)
        NSFItemCopy(scratch_.get(), fonts);
    // The suffix lets a database hold a form per output format: for a web archive, "Memo-MHT" is
    // tried before "Memo". "Exact" asks for the plain name.
    const char* suffix = exact_                       ? ""
                         : kind_ == ARCHIVE_KIND_HTML ? "-HTML"
                         : kind_ == ARCHIVE_KIND_MAIL ? "-EML"
                                                      : "-MHT";
    NOTEHANDLE formNote = NULLHANDLE;
    if (form[0] || (c_->render_with_form && c_->render_with_form[0]))
        formNote = c_->RenderFormHandle(form, suffix, colour_, background_);
    // Folder, colour and background options belong to this document alone. They are appended after
    // this point and cut off again below, so they do not pile up or reach the next one.
    const size_t end = props_.size();
    FolderOptions(name);
    // Only a full "#rrggbb" other than white is passed on; an empty colour, as from a form not
    // found, adds no option.
    if (strlen(colour_) == 7 && strcasecmp(colour_, "#ffffff") != 0)
        props_ += std::string(" bgcolor='") + colour_ + "'";
    if (background_[0]) props_ += std::string(" BackgroundImgNoteID='") + background_ + "'";

    const char* title = entry->annotation ? entry->annotation->title : nullptr;
    try {
        RenderDocument(ordinal, db, unidText, name, oid, note.get(), formNote, form, title);
    } catch (const std::bad_alloc&) {
        throw; /* a refused allocation ends the request, not just this document */
    } catch (...) {
        Catastrophe(unidText);
    }
    DocumentLog(unidText, start);
    props_.resize(end);
}

/* The full log's line before a document is rendered. */
void archive_run::AboutToProcess(const std::string& unidText, const std::string& name) {
    if (!log_ || logLevel_ != 2) return;
    if (name == unidText)
        fprintf(log_, "%s: About to process\n", unidText.c_str());
    else
        fprintf(log_, "%s: About to process as '%s'\n", unidText.c_str(), name.c_str());
    // Flushed before the rendering starts, so the log already names the document if the process
    // ends in the middle of it.
    fflush(log_);
}

/* A document whose rendering raised: marked, logged, and the run goes on
 * (the mark stays for the documents that follow). Its item went with the
 * unwinding. */
void archive_run::Catastrophe(const std::string& unidText) {
    // Any mark of 1 or more makes DocumentLog write "processed with errors".
    c_->document_error_mark = 42;
    const char* target = kind_ == ARCHIVE_KIND_HTML ? "HTML" : "MIME";
    AddInLogMessageText("%s: Catastrophic error while generating %s for rendered document. Operation aborted. [Line %d]",
                        kBadArgument, session_->product_name, target, __LINE__);
    AddInLogMessageText("[INF]UNID: %s", 0, unidText.c_str());
    if (log_) {
        fprintf(log_, "%s: Catastrophic error while rendering %s.\n", unidText.c_str(), target);
        fflush(log_);
    }
    // Lifts the session's message suppression, which a rendering that raised may have left on.
    session_->internal->suppress_messages = 0;
}

// Builds the item from the scratch note's "Body", either filled by the server (native) or rendered
// here through the form note, lets the collection's handler act on it, and then writes it or adds
// it to the capsule. Exceptions pass to Document, which logs them.
void archive_run::RenderDocument(DWORD ordinal, DBHANDLE db, const std::string& unidText, const std::string& name,
                                 const ORIGINATORID& oid, NOTEHANDLE note, NOTEHANDLE formNote, const char* form,
                                 const char* title) {
    if (native_) {
        /* the server renders the document through its form */
        if (capsule_ == 1) {
            CapsuleAddNative(ordinal, db, unidText, note, formNote, title);
        } else if (NativeDocument(ordinal, note, formNote, title)) {
            OrvekRTItem item(session_);
            item.ConnectBackend(scratch_.get(), "Body", TRUE);
            // Formulas are evaluated against the document itself, not the scratch note the item
            // lives in; it is set before the handler runs.
            item.evaluation_note = note;
            if (item.is_connected) {
                item.suppress_messages = 1;
                if (!item.default_chunk) item.default_chunk = item.DefineChunk("Everything");
                c_->RaiseActOnResult(&item);
                // Back to the common stem, so that the file name is the stem plus this document's
                // own part.
                path_.resize(writePos_);
                WriteItem(&item, path_ + OwnName(name), &oid);
            }
        }
        return;
    }
    /* A document whose form is not in the database cannot be shown through
     * it: told and left out, never an empty page; the export of that one
     * document fails with 546, as the rendering through a form answers. */
    if (form[0] && !formNote && !(c_->render_with_form && c_->render_with_form[0])) {
        char text[512];
        snprintf(text, sizeof text, "RenderWithForm: the form '%.100s' of document %s is not in the database", form,
                 unidText.c_str());
        Post(text, kItemNotFound);
        if (log_) {
            fprintf(log_, "%s: The form '%s' is not in the database.\n", unidText.c_str(), form);
            fflush(log_);
        }
        if (c_->Count == 1) c_->last_error = kItemNotFound;
        return;
    }
    OrvekRTItem item(session_);
    item.CreateBackend(scratch_.get(), "Body", TRUE);
    // With a form note the document is rendered through it into "Body"; without one the item is
    // merely connected to the scratch note's "Body". Either way is_connected decides below whether
    // there is anything to write.
    if (formNote && (form[0] || c_->render_with_form))
        item.RenderNoteBackend(note, formNote, props_.c_str());
    else
        item.ConnectBackend(scratch_.get(), "Body", TRUE);
    item.evaluation_note = note;
    if (item.is_connected) {
        item.suppress_messages = 1;
        if (!item.default_chunk) item.default_chunk = item.DefineChunk("Everything");
        // The handler sees the item before it is written or gathered, so its changes reach the
        // output.
        c_->RaiseActOnResult(&item);
        if (capsule_ == 1) {
            /* gathered; written once after the last document */
            CapsuleAdd(ordinal, db, unidText, &item);
        } else {
            path_.resize(writePos_);
            WriteItem(&item, path_ + OwnName(name), &oid);
        }
    }
}

// Also runs when an exception ends the run. After an interrupted run CapsuleDrop has been called
// already, so it must bear being called twice.
archive_run::~archive_run() { CapsuleDrop(); }

// Drives the run: set-up, page names, tables, the scratch note, the capsule's start, then the
// documents in order and the closing steps. Page names must be complete before the first document
// is rendered, and the scratch note must exist before the loop, as Document returns at once
// without it.
void archive_run::Run() {
    const bool ready = SetUp();
    if (!ready) {
        // SetUp may have opened the log before it failed, so the log is closed here too.
        CloseLog(true);
        return;
    }
    OSCurrentTIMEDATE(&intervalStart_);
    NamePages();
    if (capsule_ != 0 && toc_) Tables();
    const DBHANDLE firstDb = c_->db_handles[c_->current_slot];
    if (const STATUS status = NSFNoteCreate(firstDb, scratch_.Out())) {
        RenderWithFormFailure(nullptr, status);
        c_->CloseAllDatabases();
        Fail(kItemNotFound, kClassBadArgument);
        CloseLog(true);
        return;
    }
    if (capsule_ == 1 && !CapsuleStart()) {
        scratch_.Close();
        CloseLog(true);
        return;
    }
    DWORD ordinal = 0;
    for (orvek_collection* entry = c_->first_entry->GetNext(1, 1); entry; entry = entry->GetNext(0, 1)) {
        bool skip = false;
        // Excluded entries are dropped before the ordinal is advanced, so they do not count in the
        // reports.
        for (const UNID& u : excluded_) skip = skip || SameUnid(u, entry->link.Note);
        if (skip) continue;
        if (resuming_) {
            // The named document is skipped as well, since the run resumes after it: with entries
            // A, B, C, D and B named, C is the first one processed and gets ordinal 1.
            if (SameUnid(resume_, entry->link.Note)) resuming_ = false;
            continue;
        }
        Document(entry, ++ordinal);
        // Asked after each document, so the one in progress is finished first. A break drops the
        // gathered capsule, while files already written stay.
        if ((ControlBreak && ControlBreak()) || AddInShouldTerminate()) {
            Fail(kBadArgument, kClassBadArgument);
            OrvekPostMessage("RAVIK: Interrupted by user!");
            AddInLogMessageText("RAVIK: Interrupted by user!", 0);
            CapsuleDrop();
            scratch_.Close();
            CloseLog(false);
            return;
        }
    }
    if (interval_) Summary(ordinal);
    // Gathered documents are written here, once the loop has added the last one.
    if (capsule_ == 1) CapsuleWrite();
    scratch_.Close();
    CloseLog(true);
    // The caller's length is updated only by a run that reaches its end; an interrupted or refused
    // run leaves it as it was.
    if (bufferInUse_) *r_.length = length_;
}

}  // namespace archive_engine

using archive_engine::archive_run;

// Without a collection or session it returns silently. Results and failures reach the caller
// through the collection and the request's own buffers.
void RunCollectionArchive(OrvekCollection* collection, const collection_archive_request& request) {
    if (!collection || !collection->session) return;
    archive_run run(collection, request);
    run.Run();
    // Also cleared after a run that stopped early, so a later run does not link by old names.
    collection->page_names.clear(); /* the names were this run's */
}
