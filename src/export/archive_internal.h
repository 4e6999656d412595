/* What the archive engine's files share: one run of a collection archive
 * (archive.cpp: set-up, document loop, log), its tables of contents
 * (archive_toc.cpp) and its capsule (archive_capsule.cpp). */
#ifndef TOLVO_EXPORT_ARCHIVE_INTERNAL_H
#define TOLVO_EXPORT_ARCHIVE_INTERNAL_H

#include <stdio.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/types.h>

#include "base/handles.h"
#include "collection/collection.h"
#include "item/rtitem.h"

namespace archive_engine {

/* The 32 upper-case hexadecimal digits of a UNID, high words first. */
std::string UnidText(const UNID& unid);
/* The option's value from a property text; false when absent. */
bool Option(const std::string& properties, const char* key, std::string* value);
bool Yes(const std::string& value);
/* Posted, and written to the server log with that status. */
void Post(const char* text, STATUS logStatus);

/* The run's font for text the server adds: face 1, 10 points. */
constexpr FONTID kRunFont = FONTID_MAKE(1, 0, 0, 10);

/* The capsule's navigation bar: a 95 by 24 progressive JPEG as base64. */
extern const char kCapsuleNavBar[];
constexpr DWORD kCapsuleNavBarLength = 2176;

class archive_run {
public:
    archive_run(OrvekCollection* collection, const collection_archive_request& request)
        : c_(collection), r_(request), session_(collection->session) {}
    ~archive_run();
    void Run();

private:
    bool SetUp();
    void ReadExclusions();
    void OpenLog();
    void CloseLog(bool trailer);
    bool Names();
    bool SettleCallerText();
    void Document(orvek_collection* entry, DWORD ordinal);
    void RenderDocument(DWORD ordinal, DBHANDLE db, const std::string& unidText, const std::string& name,
                        const ORIGINATORID& oid, NOTEHANDLE note, NOTEHANDLE formNote, const char* form,
                        const char* title);
    void AboutToProcess(const std::string& unidText, const std::string& name);
    void Catastrophe(const std::string& unidText);
    bool OutputName(NOTEHANDLE note, const std::string& unidText, std::string* name, bool report = true);
    void NamePages();
    void Report(DWORD ordinal, const char* form);
    void Summary(DWORD ordinal);
    void DocumentLog(const std::string& unidText, const TIMEDATE& start);
    void Fail(WORD status, WORD errorClass) {
        c_->last_error = status;
        c_->error_class = errorClass;
    }
    void RenderWithFormFailure(const char* title, STATUS status);
    /* The item through the run's page or MIME writer, to the file at path
     * (empty: no file); the writer's failure in the collection. */
    void WriteItem(OrvekRTItem* item, const std::string& path, const ORIGINATORID* originator);
    /* The document's own file after the path's write position. */
    std::string OwnName(const std::string& name) const;
    void FolderOptions(const std::string& name);
    bool NativeDocument(DWORD ordinal, NOTEHANDLE note, NOTEHANDLE formNote, const char* title);

    /* Tables of contents (archive_toc.cpp). */
    void Tables();
    bool TableOpen(ScopedNote* note, std::unique_ptr<OrvekRTItem>* item);
    void LineBreak(OrvekRTChunk* chunk);
    void Link(OrvekRTChunk* chunk, const std::string& text, std::string target, bool inFolder = true);
    /* A listed document's link: its own page, or in capsule mode its place
     * on the capsule page. */
    void DocumentLink(OrvekRTChunk* chunk, const std::string& text, const UNID& note, const std::string& ownPage);
    void CapsuleOrdinals();
    /* A table whose building raised: marked with the error flag, logged,
     * and the run goes on. */
    void TableCatastrophe(bool master);
    void CategoryTables();
    void CategoryTable(category_info* category, DWORD number, const std::string& prefix);
    void MasterTable();
    void SingleTable();

    /* The capsule (archive_capsule.cpp). */
    bool CapsuleStart();
    std::string CapsuleHeader(DWORD ordinal, DBHANDLE db, const std::string& unidText) const;
    std::string CapsuleClosing(DWORD ordinal) const;
    void CapsuleAdd(DWORD ordinal, DBHANDLE db, const std::string& unidText, OrvekRTItem* rendered);
    void CapsuleAddNative(DWORD ordinal, DBHANDLE db, const std::string& unidText, NOTEHANDLE note,
                          NOTEHANDLE formNote, const char* title);
    void CapsuleWrite();
    void CapsuleDrop();

    OrvekCollection* c_;
    const collection_archive_request& r_;
    LSXLsiSession* session_;
    WORD kind_ = ARCHIVE_KIND_HTML;
    std::string format_ = "HTML";
    std::string close_; /* " /" for XHTML */
    std::string props_;
    std::string mime_;
    bool mimeIsProps_ = false;
    bool capsuleAdded_ = false;
    std::vector<UNID> excluded_;
    UNID resume_{};
    bool resuming_ = false;
    bool appendLog_ = false;
    int logLevel_ = 0;
    FILE* log_ = nullptr;
    std::string extension_;
    bool useSub_ = false;
    WORD capsule_ = 2;
    bool chapter_ = false;
    bool toc_ = false;
    bool native_ = false;
    DWORD dataImages_ = 0;
    DWORD interval_ = 0;
    bool exact_ = false;
    std::string fileName_;
    std::string path_;
    size_t writePos_ = 0;
    std::string prefix_;
    std::string linkStem_;    /* a document's page as another page links it: stem before the name */
    std::string linkOptions_; /* the render option that says so, before the run's options */
    TIMEDATE runStart_{}, intervalStart_{};
    ScopedNote scratch_; /* closed on every way out, an exception included */
    std::vector<char> staging_;
    DWORD length_ = 0;
    bool bufferInUse_ = false;
    char colour_[8] = "";
    char background_[12] = "";
    /* tables: the listed-entry count, and whether a table took the run's own file */
    DWORD tocCount_ = 0;
    bool mainTaken_ = false;
    /* capsule mode 1 with tables: each document's number on the capsule page
     * (by UNID text), as the run will give it */
    std::unordered_map<std::string, DWORD> capsuleOrdinals_;
    /* capsule mode 1: the gathered documents, on a note of their own */
    ScopedNote capsuleNote_;
    std::unique_ptr<OrvekRTItem> capsuleItem_;
    DHANDLE compound_ = NULLHANDLE; /* with NativeRender: the server's compound text on that note */
};

}  // namespace archive_engine

#endif
