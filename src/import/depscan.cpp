/* The dependency scan of XPage source: the entry points, the XML walk that
 * finds each reference, and per reference the lookup in the source, the
 * report line of list mode or, in copy mode, the overwrite in the
 * destination with its log line. */
#include "import/depscan.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <utility>

#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "import/parser.h"
#include "session/design.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"
#include "base/heap.h"
#include "session/lmbcs.h"

namespace {

/* XML attribute names are matched exactly. */
const char* ExactAttrValue(Node* node, const char* name) {
    AttVal* attribute = GetAttrByName(node, name);
    return attribute ? (attribute->value ? attribute->value : "") : nullptr;
}

enum class Kind { kScript, kBundle, kForm, kView, kImage, kControl };

struct kind_words {
    const char* log;     /* in the log lines */
    const char* title;   /* at the start of "exists - not overwritten" */
    const char* report;  /* before " exists" / " does not exist ..." in list mode */
    bool posted;         /* list mode's report goes to the message post */
    bool missing_logged; /* copy mode logs a reference missing in the source */
};

const kind_words& Words(Kind kind) {
    static const kind_words kWords[] = {
        {"JS Script Library", "JS Script Library", "", true, false},
        {"file resource", "File resource", "", true, true},
        {"form", "Form", " form", false, true},
        {"view", "View", " view", false, true},
        {"image resource", "Image resource", " image resource", false, true},
        {"Custom Control", "Custom Control", "", true, false},
    };
    return kWords[(int)kind];
}

struct reference {
    Kind kind;
    char name[XSP_NAME_MAX + 1];
    int server_side; /* scripts */
};

void SetName(reference* ref, const char* text, size_t length) {
    if (length > XSP_NAME_MAX) length = XSP_NAME_MAX;
    std::memcpy(ref->name, text, length);
    ref->name[length] = 0;
}

/* An attribute value that must begin with "/": the name after it. */
void NameAfterSlash(reference* ref, Node* node, const char* attribute) {
    const char* value = ExactAttrValue(node, attribute);
    if (value && value[0] == '/') SetName(ref, value + 1, std::strlen(value + 1));
}

bool Exists(xsp_scan* scan, DBHANDLE db, const reference& ref, NOTEID* id) {
    LSXLsiSession* session = scan->context.session;
    switch (ref.kind) {
    case Kind::kScript:
        return JSLibraryExists(session, db, ref.name, id, ref.server_side) != 0;
    case Kind::kBundle:
        return FileResourceExists(session, db, ref.name, id) != 0;
    case Kind::kForm:
        return FormExists(session, db, ref.name, id) != 0;
    case Kind::kView:
        return ViewExists(session, db, ref.name, id) != 0;
    case Kind::kImage:
        return ImageResourceExists(session, db, ref.name, id) != 0;
    case Kind::kControl:
        return CustomControlExists(session, db, ref.name, id) != 0;
    }
    return false;
}

void Report(xsp_scan* scan, const std::string& line, bool posted) {
    if (scan->reports) scan->reports->push_back(line);
    if (posted) OrvekPostMessage(line.c_str());
}

/* Copy mode, a reference present in the source. *row_status: the status of
 * the last deletion or copy of this sibling list. */
void Overwrite(xsp_scan* scan, const reference& ref, NOTEID source_id, STATUS* row_status) {
    const kind_words& words = Words(ref.kind);
    NOTEID target_id = 0;
    if (Exists(scan, scan->destination, ref, &target_id) && scan->overwrite) {
        STATUS status = NSFNoteDelete(scan->destination, target_id, UPDATE_FORCE);
        *row_status = status;
        if (status) {
            AddInLogMessageText("Attempt to overwrite %s '%s' - deletion failed.", status, words.log,
                                LoggedText(ref.name).c_str());
            return;
        }
        status = NSFDbCopyNote(scan->source, nullptr, scan->source_replica, source_id, scan->destination,
                               scan->destination_dbid, scan->destination_replica, nullptr, nullptr);
        *row_status = status;
        if (status)
            AddInLogMessageText("Attempt to overwrite %s '%s' - copy failed.", status, words.log,
                                LoggedText(ref.name).c_str());
        else
            AddInLogMessageText("Successfully overwrote %s '%s'.", 0, words.log,
                                LoggedText(ref.name).c_str());
        return;
    }
    AddInLogMessageText("%s '%s' exists - not overwritten.", *row_status, words.title,
                        LoggedText(ref.name).c_str());
}

void Treat(xsp_scan* scan, const reference& ref, STATUS* row_status) {
    const kind_words& words = Words(ref.kind);
    NOTEID source_id = 0;
    const bool present = Exists(scan, scan->source, ref, &source_id);
    if (!scan->destination) {
        Report(scan, std::string(ref.name) + words.report + (present ? " exists" : " does not exist in this database"),
               words.posted);
        return;
    }
    if (present) {
        Overwrite(scan, ref, source_id, row_status);
    } else if (words.missing_logged) {
        AddInLogMessageText("Dependency %s '%s' not found in source db", kNotFound, words.log,
                            LoggedText(ref.name).c_str());
    }
}

/* A custom control's "gotoPage": a control, else an XPage, of the source. */
void TreatGotoPage(xsp_scan* scan, Node* node) {
    const char* value = ExactAttrValue(node, "gotoPage");
    if (!value || value[0] != '/') return;
    reference page{Kind::kControl, {}, 0};
    SetName(&page, value + 1, std::strlen(value + 1));
    const char* found = Exists(scan, scan->source, page, nullptr) ? " exists (cc via gotoPage)"
                        : XPageExists(scan->context.session, scan->source, page.name, nullptr)
                            ? " exists (xpage via gotoPage)"
                            : " does not exist in this database  (via gotoPage)";
    Report(scan, std::string(page.name) + found, true);
}

/* The reference an element makes, when it makes one. */
bool ReferenceOf(Node* node, reference* ref) {
    const char* element = node->element;
    *ref = reference{};
    if (std::strcmp(element, "xp:script") == 0) {
        ref->kind = Kind::kScript;
        NameAfterSlash(ref, node, "src");
        size_t length = std::strlen(ref->name);
        if (length > 4 && strcasecmp(ref->name + length - 4, ".jss") == 0) ref->name[length - 4] = 0;
        const char* client = ExactAttrValue(node, "clientSide");
        ref->server_side = client && std::strcmp(client, "true") == 0 ? 0 : 1;
    } else if (std::strcmp(element, "xp:bundle") == 0) {
        ref->kind = Kind::kBundle;
        NameAfterSlash(ref, node, "src");
    } else if (std::strcmp(element, "xp:videdaDocument") == 0) {
        ref->kind = Kind::kForm;
        const char* form = ExactAttrValue(node, "formName");
        if (form) SetName(ref, form, std::strlen(form));
    } else if (std::strcmp(element, "xp:videdaView") == 0) {
        ref->kind = Kind::kView;
        const char* view = ExactAttrValue(node, "viewName");
        if (view) SetName(ref, view, std::strlen(view));
    } else if (std::strcmp(element, "xp:image") == 0) {
        ref->kind = Kind::kImage;
        NameAfterSlash(ref, node, "url");
    } else if (std::strncmp(element, "xc:", 3) == 0) {
        ref->kind = Kind::kControl;
        std::string name = std::string(element + 3) + ".xsp";
        SetName(ref, name.c_str(), name.size());
    } else {
        return false;
    }
    return true;
}

}  // namespace

void RecurseOnParsedXSP(xsp_scan* scan, Node* node, WORD) {
    if (!scan) return;
    /* Iterative: each open sibling list keeps the status of its last
     * deletion or copy; the parents' next siblings wait on the stack. */
    std::vector<std::pair<Node*, STATUS>> parents;
    STATUS row_status = kOK;
    while (node) {
        reference ref;
        if ((node->type == StartTag || node->type == StartEndTag) && node->element && ReferenceOf(node, &ref)) {
            Treat(scan, ref, &row_status);
            if (ref.kind == Kind::kControl) TreatGotoPage(scan, node);
        }
        if (node->content) {
            parents.emplace_back(node, row_status);
            row_status = kOK;
            node = node->content;
            continue;
        }
        while (!node->next && !parents.empty()) {
            node = parents.back().first;
            row_status = parents.back().second;
            parents.pop_back();
        }
        node = node->next;
    }
}

WORD ProcessParsedXSP(xsp_scan* scan) {
    HTMLImportContext* context = &scan->context;
    Lexer* lexer = context->lexer;
    if (!html_settings.only_errors && lexer && lexer->errors == 0) {
        context->convert_status = kOK;
        RecurseOnParsedXSP(scan, context->root, 1);
    }
    const DWORD errors = lexer ? lexer->errors : 0;
    const DWORD warnings = lexer ? lexer->warnings : 0;
    FreeTreeAndLexer(context->root, lexer);
    context->root = nullptr;
    context->lexer = nullptr;
    DeInitHTMLExtract();
    if (errors) return 2;
    if (warnings) return 1;
    return context->convert_status;
}

STATUS RunXSPScan(xsp_scan* scan, const char* xsp, DWORD length, const char* path, const char* options) {
    HTMLImportContext* context = &scan->context;
    char value[PROPERTY_MAX_VALUE + 1];
    if (options && ExtractProperty(options, "Overwrite=", value) && strcasecmp(value, "Yes") == 0)
        scan->overwrite = 1;
    const size_t length_of_options = options ? std::strlen(options) : 0;
    const size_t size = length_of_options > 800 ? length_of_options + 201 : 1024;
    context->options = static_cast<char*>(ORVEK_ALLOC(context->session, size, TRUE));
    if (!context->options) return kNoMemory;
    if (options) std::memcpy(context->options, options, length_of_options);
    STATUS status = path ? LoadAndParseXSP(path, "indent", context)
                         : LoadAndParseXSPInline(xsp, length, "indent", context);
    if (!status) {
        const WORD result = ProcessParsedXSP(scan);
        status = result == 1 ? kOK : result == 2 ? kBadArgument : result;
    } else {
        FreeNode(context->root);
        context->root = nullptr;
        FreeLexer(context->lexer);
        context->lexer = nullptr;
        DeInitHTMLExtract();
    }
    ORVEK_FREE(context->session, context->options);
    context->options = nullptr;
    return status;
}

STATUS FindDependenciesInXSPInline(LSXLsiSession* session, DBHANDLE source, DBHANDLE destination,
                                   DBID* destination_dbid, DBID* source_replica, DBID* destination_replica,
                                   const char* xsp, DWORD length, const char* options) {
    if (destination && (!source_replica || !destination_replica)) return kBadArgument;
    auto* scan = new (kCounted) xsp_scan{};
    if (!scan) return kNoMemory;
    scan->context.session = session;
    scan->source = source;
    scan->destination = destination;
    scan->destination_dbid = destination_dbid;
    scan->source_replica = source_replica;
    scan->destination_replica = destination_replica;
    const STATUS status = RunXSPScan(scan, xsp, length, nullptr, options);
    delete scan;
    return status;
}

STATUS FindDependenciesInXSPFile(LSXLsiSession* session, DBHANDLE source, const char* path, const char* options) {
    auto* scan = new (kCounted) xsp_scan{};
    if (!scan) return kNoMemory;
    scan->context.session = session;
    scan->source = source;
    const STATUS status = RunXSPScan(scan, nullptr, 0, path ? path : "", options);
    delete scan;
    return status;
}

bool XPageExists(LSXLsiSession*, DBHANDLE database, const char* name, NOTEID* note_id) {
    if (!database || !name) return false;
    NOTEID id = 0;
    if (NIFFindDesignNoteExt(database, name, NOTE_CLASS_FORM, "*gK", &id, 0) != kOK) return false;
    if (note_id) *note_id = id;
    return true;
}
