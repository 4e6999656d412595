/* The archive run's capsule: every document gathered into the "Body" of
 * one note, each framed by pass-through HTML (an anchor and a navigation
 * bar with first, previous, next and last buttons and its position, or a
 * plain chapter anchor) and a closing marker, then written once as one
 * page or one message. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <vadav/compound.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "attach/base64.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "export/archive_internal.h"
#include "session/dbaccess.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace archive_engine {

/* Four grey buttons (|<, <, >, >|) on a pale bar, 95 by 24 pixels. */
const char kCapsuleNavBar[] =
    "/9j//gA+ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg/+AAEEpG"
    "SUYAAQEAAAEAAQAA/9sAQwAFAwQEBAMFBAQEBQUFBgcMCAcHBwcPCwsJDBEPEhIRDxERExYcFxMUGhURERghGBodHR8fHxMX"
    "IiQiHiQcHh8e/9sAQwEFBQUHBgcOCAgOHhQRFB4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4e"
    "Hh4eHh4e/8IAEQgAGABfAwEiAAIRAQMRAf/EABsAAAIDAQEBAAAAAAAAAAAAAAAEAgUGBwED/8QAFwEBAQEBAAAAAAAAAAAA"
    "AAAAAAECA//aAAwDAQACEAMQAAAB6h7XVnXGkXy+ophfF6Oy5MffyssfHndnSiivMWEwlFwG0QG5gKMARkB//8QAIxAAAgEE"
    "AgEFAQAAAAAAAAAAAgMEAAEFJBITBhEVMzQ1Nv/aAAgBAQABBQK5Mu3ZrZqM1z07NSWuQnZrZo2uB2zWzSiIr5D6t25NeE8S"
    "bIc/FcvbPIpWaXV/5ry1shL8Q3JsTJ/RRKyw5iVdt80v5jE+wScI8ncolpEeP2SKkrc2Jydy7JFNtIOQJOGxdhGqx+v/xAAY"
    "EQADAQEAAAAAAAAAAAAAAAAAAREhMP/aAAgBAwEBPwEWlLsG5w//xAAbEQACAwADAAAAAAAAAAAAAAAAAQIREhAiMf/aAAgB"
    "AgEBPwHJKOTHhnroUdIaLLE64ss//8QANxAAAQMBBAcFBAsAAAAAAAAAAQACAxEEEiHREzIzQVFhkyMxUqHhBXGB8SJCcnN0"
    "gpGxwcLS/9oACAEBAAY/AiyNjTQA4upx5cls4uocls4uock2VkUdDxk9Fs4uock6V8UdBwk9Fs4uocls4uoclHEYo6yVp2nD"
    "4LZxdQ5LZxdQ5J4e0AtNMDXcrf8Ahf8ASs5sNnjf2LMb1XUu+H5q3OtT3ulF0G9u1sOSZdALsaVNN5R+hoLP44TXh3u3eSh+"
    "5j/hWF1le9spvAXd+rhzTTbrPGzneo6lPD8lY/z/ALK1xWAOmaJn1Y7UGJ/Rey9MxjHdtqvvfV9wU/2/6hP7OORj2BpDj7+X"
    "NBrYIWtGAAf3eSLtBDeOFb/omxXInXd985LZRdQ5I2dsUMbcAKP7vJB2ghvDCt/0Wyi6hyUMtyIaOuF841+Co2CEb8H+ia91"
    "mgLmapL8R5KRzwAXOrQGu4L/xAAhEAEBAAIBBAMBAQAAAAAAAAABEQAhMUFRcZEQYaGxgf/aAAgBAQABPyGtz1fk/ZiYzMZD"
    "gvBLpmZjKcE6JdszMZmM81hIoRW5mMzGahP9J0ex3z9L+Zl4uaHlSAt434YvCOs78H2uumIPISgXqMZk95hvwB21xVm/jdeE"
    "dZ34PtNdct4u8sIsJbzvw+Iyw1K7Plne8le+J15Awk9XD8PGpIEfxtqqYJ+IhAHQyAUgFWoWHu+85zxwrVf7+KsAwoIBNB44"
    "o1gRWgynqevir6SzRMwRVYU2tX/bc2ONca8x43DdLSJo5h2z/9oADAMBAAIAAwAAABBbj3z396J6B57/xAAbEQADAQEAAwAA"
    "AAAAAAAAAAAAAREhQTFRcf/aAAgBAwEBPxCwbD+j8kuCShRGXSE20aqjZvsSnSH/xAAdEQACAwADAQEAAAAAAAAAAAABEQAh"
    "MXGBoVGx/9oACAECAQE/EAwpd8S4DoXogQEVZhIBS5eBCnfJiB0/VLaJhKMMCMfP2FglMZP/xAAgEAEBAAICAgIDAAAAAAAA"
    "AAABESExAEEQUWHwkbHB/9oACAEBAAE/EOpLJzAApt635ixcEXxRRWI2PfiLki+KoCUG078xYrR/54QAw4g+YsUIjwagaKmi"
    "a68G8cKRlFUYIgZxnUDPJ7Rh0PQWEDIA4BPO9hYBAsqDPTrmt9P7hCx2mHPPvvXBnk9qy4jojKJgI8x2pXaIQiqFjOMB+z8O"
    "bGB5UVQUuKcXpw6CJb46oDbiOjOYcTsb4TKKTChEfnh5on1QAkAAA4MSJ3pI5oLh1Xt5+sJdJU6b8EU54m3wCAIACTixInek"
    "DmCuncejwR+VIdg7aSXTePFdgy6I3UT2q98WutVHLrhhmzfAIbKQDdZM3XfP/9k=";

namespace {

const char kTextFont[] = "Plain 10pt";
const char kFrameStyle[] = "Justify='Left' ";
// The page header names this file as the picture's source and CapsuleWrite creates it under the
// same name, so both must go on using this one constant.
const char kImageName[] = "capsulenavbar.jpg";

// The text is built in a 512-byte buffer, so a result longer than 511 characters is cut there
// without any sign. Pieces of unbounded or large size must be appended to the string directly.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace

// Prepares one of two gathering targets on a new note: the compound text for CapsuleAddNative, or
// a rich text item for CapsuleAdd. On success exactly one of compound_ and capsuleItem_ is set,
// and each add method returns at once when its own is missing. On failure everything is released,
// the databases are closed, the collection's error is set and false is returned.
bool archive_run::CapsuleStart() {
    const DBHANDLE db = c_->db_handles[c_->current_slot];
    STATUS status = NSFNoteCreate(db, capsuleNote_.Out());
    if (!status && native_) {
        /* the server gathers the documents; the item before is put ahead of them once gathered */
        status = CompoundTextCreate(capsuleNote_.get(), "Body", &compound_);
        // The handle is cleared on failure so that CapsuleDrop below does not discard a context
        // that was never created.
        if (status) compound_ = NULLHANDLE;
        else return true;
    }
    if (!status) {
        capsuleItem_ = std::make_unique<OrvekRTItem>(session_);
        status = capsuleItem_->CreateBackend(capsuleNote_.get(), "Body", TRUE);
        // An item without a connection or a default chunk counts as a failure here, because
        // CapsuleAdd uses the default chunk without testing it.
        if (!status && (!capsuleItem_->is_connected || !capsuleItem_->default_chunk)) status = kItemNotFound;
    }
    if (status) {
        RenderWithFormFailure(nullptr, status);
        // The note was created in one of the collection's databases, so it is released before they
        // are closed.
        CapsuleDrop();
        c_->CloseAllDatabases();
        Fail(kItemNotFound, kClassBadArgument);
        return false;
    }
    capsuleItem_->suppress_messages = 1;
    if (r_.before && r_.before->is_connected) {
        OrvekRTChunk* chunk = capsuleItem_->default_chunk;
        chunk->AppendRTItem(r_.before);
        chunk->AppendParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", nullptr, 0);
    }
    return true;
}

// Builds the frame put ahead of document n, counted from 1. The "[<" of the first piece opens
// pass-through HTML and the matching ">]" comes only with the last piece, so the pieces must stay
// together as one text. In chapter mode the anchor and an empty division are all that follows the
// identifying comment.
std::string archive_run::CapsuleHeader(DWORD n, DBHANDLE db, const std::string& unidText) const {
    std::string h = Format("[<!--$hDB=%ld$unid=%s-->", (long)db, unidText.c_str());
    if (chapter_) return h + Format("<a name='capsuleDoc%lu'></a><div id='DcapsuleDoc%lu'></div>]", (unsigned long)n,
                                    (unsigned long)n);
    // Both neighbours are held within the run, so the end buttons link to the document itself.
    // With 5 documents, n = 1 gives previous 1 and next 2, and n = 5 gives previous 4 and next 5.
    const unsigned long count = c_->Count, previous = n > 1 ? n - 1 : 1, next = n < count ? n + 1 : count;
    const char* close = close_.c_str();
    if (n > 1) h += Format("<hr width='100%%'%s>", close);
    h += Format("<a name='capsuleDoc%lu'></a>", (unsigned long)n);
    // dataImages_ is the longest base64 text that may stand inline. At its default of 0 the bar's
    // 2176 characters exceed it and the picture is referenced, by file name for HTML and by
    // content ID otherwise; at 2176 or more it is embedded. CapsuleWrite repeats this test to
    // decide whether the picture must be supplied, so the two must agree.
    if (kCapsuleNavBarLength > dataImages_) {
        const char* source = kind_ == ARCHIVE_KIND_HTML ? kImageName : "cid:_a_capsulenavbar";
        h += Format("<img src=\"%s\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" align='top' "
                    "usemap=\"#capsulemap%lu\"%s><span style=\"font-size: 16pt; font-family: Arial; \">%lu / %lu</span>",
                    source, (unsigned long)n, close, (unsigned long)n, count);
    } else {
        h += "<img src=\"data:image/jpeg;base64,";
        // Appended directly, since the bar's 2176 characters would not fit in Format's buffer.
        h += kCapsuleNavBar;
        h += Format("\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" align='top' "
                    "usemap=\"#capsulemap%lu\"%s><span style=\"font-size: 16pt; font-family: Arial;\">%lu / %lu</span>",
                    (unsigned long)n, close, (unsigned long)n, count);
    }
    h += Format("<map name=\"capsulemap%lu\" id=\"capsulemap%lu\">", (unsigned long)n, (unsigned long)n);
    // The four areas start 22 pixels apart (3, 25, 47 and 69) and match the buttons in the
    // picture; a different picture needs different coordinates.
    h += Format("<area shape=\"rect\" coords=\"3,4,24,20\" alt=\"#1 (first)\" href=\"#capsuleDoc1\"%s>", close);
    h += Format("<area shape=\"rect\" coords=\"25,4,46,20\" alt=\"#%lu\" href=\"#capsuleDoc%lu\"%s>", previous,
                previous, close);
    h += Format("<area shape=\"rect\" coords=\"47,4,68,20\" alt=\"#%lu\" href=\"#capsuleDoc%lu\"%s>", next, next,
                close);
    h += Format("<area shape=\"rect\" coords=\"69,4,90,20\" alt=\"#%lu (last)\" href=\"#capsuleDoc%lu\"%s>", count,
                count, close);
    /* the division is closed here: the document's own elements (lists,
     * tables) cannot be wrapped by pass-through portions of other paragraphs */
    h += Format("</map><div id='DcapsuleDoc%lu'></div>]", (unsigned long)n);
    return h;
}

std::string archive_run::CapsuleClosing(DWORD n) const {
    return Format("[<!--capsuleDoc%lu-->]", (unsigned long)n);
}

// Appends header, document and closing marker to the item, each in its own paragraph. After a
// failed header the capsule is gone, so later calls return at the first test and CapsuleWrite
// writes nothing.
void archive_run::CapsuleAdd(DWORD n, DBHANDLE db, const std::string& unidText, OrvekRTItem* rendered) {
    if (!capsuleItem_) return;
    OrvekRTChunk* chunk = capsuleItem_->default_chunk;
    const std::string header = CapsuleHeader(n, db, unidText);
    if (n == 1) {
        /* the page is named after its first document */
        char title[64] = "";
        // "Title" is preferred, and "Subject" is read only while the title is still empty. If both
        // are empty the capsule note gets no title.
        for (const char* name : {"Title", "Subject"})
            if (!title[0]) NSFItemGetText(rendered->evaluation_note, name, title, sizeof title - 1);
        if (title[0]) NSFItemSetText(capsuleNote_.get(), "Title", title, (WORD)strlen(title));
    }
    /* a plain paragraph of its own, whatever list or table the previous document ended in */
    chunk->AppendParagraph(kFrameStyle, kTextFont, nullptr, 0);
    chunk->AppendNewLines(0, 1);
    if (chunk->AppendText(header.c_str(), (WORD)header.size(), kTextFont) != kOK) {
        /* without its frame the document cannot be placed: nothing is written */
        CapsuleDrop();
        return;
    }
    chunk->AppendNewLines(0, 1);
    // A document whose commit fails is left out, but its header and closing marker stay, so links
    // from its neighbours still find the anchor.
    if (rendered->Commit() == kOK) chunk->AppendRTItem(rendered);
    const std::string closing = CapsuleClosing(n);
    chunk->AppendParagraph(kFrameStyle, kTextFont, nullptr, 0);
    chunk->AppendNewLines(0, 1);
    chunk->AppendText(closing.c_str(), (WORD)closing.size(), kTextFont);
}

// The counterpart of CapsuleAdd for native rendering: the server renders the note straight into
// the compound text. A failure here gives up the whole capsule, not just this document. The
// cleared handle makes later calls return at once and leads CapsuleWrite to drop the note.
void archive_run::CapsuleAddNative(DWORD n, DBHANDLE db, const std::string& unidText, NOTEHANDLE note,
                                   NOTEHANDLE formNote, const char* title) {
    if (!compound_) return;
    void* info = session_->internal ? session_->internal->charset_info : nullptr;
    const std::string header = CapsuleHeader(n, db, unidText);
    if (CompoundTextAddTextExt(compound_, 0xFFFFFFFF, kRunFont, header.c_str(), (DWORD)header.size(), "\r\n", 0,
                               info) != kOK) {
        CompoundTextDiscard(compound_);
        compound_ = NULLHANDLE;
        return;
    }
    if (const STATUS status = CompoundTextAddRenderedNote(compound_, note, formNote, 0)) {
        RenderWithFormFailure(title, status);
        CompoundTextDiscard(compound_);
        compound_ = NULLHANDLE;
        return;
    }
    const std::string closing = CapsuleClosing(n);
    CompoundTextAddParagraphExt(compound_, 0xFFFFFFFF, kRunFont, closing.c_str(), (DWORD)closing.size(), info);
}

// Finishes the gathered item, writes it once and, where the page refers to the bar by file name,
// puts the picture beside it. The capsule is released on every return.
void archive_run::CapsuleWrite() {
    if (native_) {
        /* nothing gathered, or the close failed: nothing is written */
        if (!compound_) return CapsuleDrop();
        const STATUS closed = CompoundTextClose(compound_, nullptr, nullptr, nullptr, 0);
        // Cleared before the status is examined, so CapsuleDrop cannot discard a context that has
        // already been handed to the close.
        compound_ = NULLHANDLE;
        if (closed) return CapsuleDrop();
        // From here on the native text is handled like the other mode's: the finished "Body" is
        // opened as an item, and a chunk is defined over it if the connection brought none.
        capsuleItem_ = std::make_unique<OrvekRTItem>(session_);
        capsuleItem_->ConnectBackend(capsuleNote_.get(), "Body", TRUE);
        if (capsuleItem_->is_connected && !capsuleItem_->default_chunk)
            capsuleItem_->default_chunk = capsuleItem_->DefineChunk("Everything");
    }
    if (!capsuleItem_ || !capsuleItem_->is_connected) return CapsuleDrop();
    OrvekRTItem* item = capsuleItem_.get();
    OrvekRTChunk* chunk = item->default_chunk;
    session_->internal->suppress_messages = 1;
    // The result is raised while the evaluation note is still the capsule's own. It comes before
    // the item after is appended and, in native mode, before the item before is inserted.
    item->evaluation_note = capsuleNote_.get();
    c_->RaiseActOnResult(item);
    if (native_ && r_.before && r_.before->is_connected && chunk) {
        /* ahead of the gathered text: the item, then a separating paragraph */
        chunk->InsertParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", nullptr, 0);
        chunk->InsertRTItem(r_.before);
    }
    /* the item before leads; the writers take the message's fields from its note */
    if (r_.before && r_.before->is_connected) item->evaluation_note = r_.before->note_handle;
    if (r_.after && r_.after->is_connected) {
        chunk->AppendNewLines(0, 1);
        const std::string marker = Format("[<!--$hNote=%ld-->]", (long)r_.after->note_handle);
        chunk->AppendText(marker.c_str(), (WORD)marker.size(), kTextFont);
        chunk->AppendRTItem(r_.after);
    }
    // Chapter mode has no bar, and an embedded bar needs no separate picture.
    const bool referenced = !chapter_ && kCapsuleNavBarLength > dataImages_;
    if (referenced && kind_ != ARCHIVE_KIND_HTML) {
        const std::string image = std::string("image/jpeg;") + kCapsuleNavBar;
        NSFItemSetText(capsuleNote_.get(), "$CapsuleImage", image.c_str(), (WORD)image.size());
    }
    /* a table of contents that took the run's own file keeps it */
    std::string page = fileName_;
    if (mainTaken_ && !page.empty()) {
        // For example, the prefix "run" gives "run_capsule" plus the extension at the write
        // position, and an empty prefix gives "capsule" plus the extension.
        path_.resize(writePos_);
        page = path_ + (prefix_.empty() ? "" : "_") + "capsule" + extension_;
    }
    WriteItem(item, page, nullptr);
    path_.resize(writePos_);
    if (referenced && kind_ == ARCHIVE_KIND_HTML && r_.to_file && !page.empty()) {
        /* the bar's picture beside the page */
        const size_t slash = page.rfind('/');
        // The header's source is a bare file name, so the picture must share the page's directory:
        // "out/a.html" leads to "out/capsulenavbar.jpg", and a page without a slash to the name
        // alone.
        const std::string picture = (slash == std::string::npos ? std::string() : page.substr(0, slash + 1)) + kImageName;
        std::string bytes(kCapsuleNavBarLength, '\0');
        // Base64 turns 4 characters into at most 3 bytes, so 2176 characters yield no more than
        // 1632 and the buffer is large enough. It is then cut to the decoded length.
        bytes.resize(B64ToBinaryL(kCapsuleNavBar, reinterpret_cast<BYTE*>(bytes.data()), kCapsuleNavBarLength));
        STATUS status = kOK;
        /* the built-in picture: one already there (an earlier capsule's) serves */
        struct stat there;
        if (FILE* out = CreateConfinedFile(picture.c_str(), &status, kCreateNew)) {
            if (fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) status = kFileIO;
            fclose(out);
        } else if (status == kFileIO && lstat(picture.c_str(), &there) == 0 && S_ISREG(there.st_mode)) {
            status = kOK;
        }
        // A missing picture is only logged. The page has already been written, and the
        // collection's error fields are left alone.
        if (status != kOK)
            AddInLogMessageText("%s: the capsule's navigation bar could not be written to '%s'", status,
                                session_->product_name, picture.c_str());
    }
    CapsuleDrop();
}

// Discards an unfinished compound text and the item before closing the note both are built on. It
// can run twice for one capsule, first from a failed CapsuleAdd and again from CapsuleWrite, so
// the handle and the pointer are emptied as they are released.
void archive_run::CapsuleDrop() {
    if (compound_) CompoundTextDiscard(compound_);
    compound_ = NULLHANDLE;
    capsuleItem_.reset();
    capsuleNote_.Close();
}

}  // namespace archive_engine
