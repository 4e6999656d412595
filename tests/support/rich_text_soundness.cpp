// The stored-rich-text soundness check: record headers and lengths read with
// the record codec, brackets paired on a stack, paragraph references checked
// against the definitions met before them, attachments against file hotspots.
#include "rich_text_soundness.h"

#include <vadav/cdrecords.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>

#include "base/bytes.h"

namespace tolvo::test {
namespace {

using Value = std::vector<uint8_t>;

// The fixed canonical part a record of the signature needs at least.
WORD SmallestRecord(WORD signature) {
    static const std::map<WORD, WORD> kind = {
        {SIG_CD_TEXT, _CDTEXT},
        {SIG_CD_PABDEFINITION, _CDPABDEFINITION},
        {SIG_CD_PABREFERENCE, _CDPABREFERENCE},
        {SIG_CD_PARAGRAPH, _CDPARAGRAPH},
        {SIG_CD_BEGIN, _CDBEGINRECORD},
        {SIG_CD_END, _CDENDRECORD},
        {SIG_CD_TABLEBEGIN, _CDTABLEBEGIN},
        {SIG_CD_TABLECELL, _CDTABLECELL},
        {SIG_CD_TABLEEND, _CDTABLEEND},
        {SIG_CD_HOTSPOTBEGIN, _CDHOTSPOTBEGIN},
        {SIG_CD_V4HOTSPOTBEGIN, _CDHOTSPOTBEGIN},
        {SIG_CD_HOTSPOTEND, _CDHOTSPOTEND},
        {SIG_CD_V4HOTSPOTEND, _CDHOTSPOTEND},
        {SIG_CD_HTMLBEGIN, _CDHTMLBEGIN},
        {SIG_CD_HTMLEND, _CDHTMLEND},
        {SIG_CD_FIELD, _CDFIELD},
        {SIG_CD_KEYWORD, _CDKEYWORD},
        {SIG_CD_BAR, _CDBAR},
        {SIG_CD_LINK2, _CDLINK2},
        {SIG_CD_LINKEXPORT2, _CDLINKEXPORT2},
        {SIG_CD_OLEBEGIN, _CDOLEBEGIN},
        {SIG_CD_OLEEND, _CDOLEEND},
    };
    auto found = kind.find(signature);
    return found == kind.end() ? 0 : ODSLength(found->second);
}

// The record that closes a bracket opened by the signature; 0 for none.
WORD Closer(WORD signature) {
    switch (signature) {
        case SIG_CD_TABLEBEGIN: return SIG_CD_TABLEEND;
        case SIG_CD_NESTEDTABLEBEGIN: return SIG_CD_NESTEDTABLEEND;
        case SIG_CD_HOTSPOTBEGIN: return SIG_CD_HOTSPOTEND;
        case SIG_CD_V4HOTSPOTBEGIN: return SIG_CD_V4HOTSPOTEND;
        case SIG_CD_HOTSPOTBEGIN_ALT: return SIG_CD_HOTSPOTEND;
        case SIG_CD_HTMLBEGIN: return SIG_CD_HTMLEND;
        case SIG_CD_OLEBEGIN: return SIG_CD_OLEEND;
        case SIG_CD_DDEBEGIN: return SIG_CD_DDEEND;
        case SIG_CD_REGIONBEGIN: return SIG_CD_REGIONEND;
        default: return 0;
    }
}

bool IsHotspotBegin(WORD signature) {
    return signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN ||
           signature == SIG_CD_HOTSPOTBEGIN_ALT;
}
bool IsHotspotEnd(WORD signature) { return signature == SIG_CD_HOTSPOTEND || signature == SIG_CD_V4HOTSPOTEND; }

// Whether the record closes what the signature opened: hotspots of every
// version close with the end record of any version, as the engine writes them.
// (A URL link's V5 hotspot begin is a marker inside its group, never closed.)
bool Closes(WORD opened, WORD closer) {
    return Closer(opened) == closer || (IsHotspotBegin(opened) && IsHotspotEnd(closer));
}

bool IsCloser(WORD signature) {
    switch (signature) {
        case SIG_CD_TABLEEND:
        case SIG_CD_NESTEDTABLEEND:
        case SIG_CD_HOTSPOTEND:
        case SIG_CD_V4HOTSPOTEND:
        case SIG_CD_HTMLEND:
        case SIG_CD_OLEEND:
        case SIG_CD_DDEEND:
        case SIG_CD_REGIONEND:
            return true;
        default:
            return false;
    }
}

// One open bracket: the signature that opened it (a BEGIN's bracketed
// signature for BEGIN records) and where.
struct Open {
    bool begin_record;
    WORD signature;
    size_t ordinal;
};

class Walk {
public:
    void Value(const Value& value, size_t index) {
        ByteView bytes(value.data(), value.size());
        WORD type = 0;
        if (bytes.U16(0, &type) || type != TYPE_COMPOSITE) {
            Fault("value %zu: type %u, not rich text", index, unsigned(type));
            return;
        }
        size_t at = 2;
        while (at < bytes.size()) {
            if (!bytes.Has(at, 2)) {
                Fault("value %zu: a stray byte at the end (offset %zu)", index, at);
                return;
            }
            WORD signature = 0;
            DWORD length = 0;
            WORD header = 0;
            if (ODSReadRecordHeader(bytes.data() + at, DWORD(bytes.size() - at), &signature, &length, &header)) {
                Fault("value %zu: record %zu at offset %zu: damaged header", index, ordinal_ + 1, at);
                return;
            }
            if (!bytes.Has(at, length)) {
                Fault("value %zu: record %zu (0x%04X) at offset %zu: length %lu runs past the value's %zu bytes",
                      index, ordinal_ + 1, unsigned(signature), at, (unsigned long)length, bytes.size());
                return;
            }
            ++ordinal_;
            Record(signature, ByteView(bytes.data() + at, length), header);
            at += length + (length & 1);
        }
        if (at != bytes.size()) Fault("value %zu: the last record's pad byte is missing", index);
    }

    void Finish() {
        for (const Open& o : open_)
            Fault("record %zu: %s 0x%04X never closed", o.ordinal, o.begin_record ? "BEGIN of" : "bracket",
                  unsigned(o.signature));
        open_.clear();
    }

    std::string faults;

private:
    void Fault(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[256];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        faults += line;
        faults += '\n';
    }

    void Record(WORD signature, ByteView record, WORD header) {
        // Below this no record of the engine's stream has a signature.
        if (signature < SIG_CD_PNGHEADER) Fault("record %zu: signature 0x%04X is not a record's", ordinal_,
                                                unsigned(signature));
        const WORD smallest = SmallestRecord(signature);
        if (record.size() < (smallest ? smallest : header))
            Fault("record %zu (0x%04X): %zu bytes, shorter than its fixed %u", ordinal_, unsigned(signature),
                  record.size(), unsigned(smallest));
        switch (signature) {
            case SIG_CD_PABDEFINITION:
                pabs_.insert(record.U16Or(4, 0));
                return;
            case SIG_CD_PABREFERENCE: {
                const WORD id = record.U16Or(2, 0);
                if (!pabs_.count(id)) Fault("record %zu: paragraph reference %u before its definition", ordinal_,
                                            unsigned(id));
                return;
            }
            case SIG_CD_BEGIN:
                open_.push_back({true, record.U16Or(4, 0), ordinal_});
                return;
            case SIG_CD_END: {
                const WORD bracketed = record.U16Or(4, 0);
                /* The engine's END names what the BEGIN named, or the end
                 * record of a hotspot whose begin the BEGIN named. */
                if (open_.empty() || !open_.back().begin_record ||
                    (open_.back().signature != bracketed && !Closes(open_.back().signature, bracketed) &&
                     !(IsHotspotBegin(open_.back().signature) && IsHotspotBegin(bracketed))))
                    Mismatch(true, bracketed);
                else
                    open_.pop_back();
                return;
            }
            case SIG_CD_TABLECELL:
            case SIG_CD_NESTEDTABLECELL: {
                const WORD table = signature == SIG_CD_TABLECELL ? SIG_CD_TABLEBEGIN : SIG_CD_NESTEDTABLEBEGIN;
                if (open_.empty() || open_.back().begin_record || open_.back().signature != table)
                    Fault("record %zu: a table cell (0x%04X) outside its table, %s", ordinal_,
                          unsigned(signature), Innermost().c_str());
                return;
            }
            default:
                break;
        }
        if (Closer(signature)) {
            open_.push_back({false, signature, ordinal_});
        } else if (IsCloser(signature)) {
            if (open_.empty() || open_.back().begin_record || !Closes(open_.back().signature, signature))
                Mismatch(false, signature);
            else
                open_.pop_back();
        }
    }

    std::string Innermost() const {
        if (open_.empty()) return "nothing open";
        char text[80];
        snprintf(text, sizeof text, "innermost %s 0x%04X of record %zu",
                 open_.back().begin_record ? "BEGIN of" : "bracket", unsigned(open_.back().signature),
                 open_.back().ordinal);
        return text;
    }

    void Mismatch(bool end_record, WORD signature) {
        Fault("record %zu: %s 0x%04X closes nothing open (%s)", ordinal_, end_record ? "END of" : "closer",
              unsigned(signature), Innermost().c_str());
    }

    size_t ordinal_ = 0;
    std::vector<Open> open_;
    std::set<WORD> pabs_;
};

std::vector<Value> Values(NOTEHANDLE note, const char* name, bool* allRichText) {
    std::vector<Value> values;
    *allRichText = true;
    const WORD nameLength = WORD(strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    for (STATUS status = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length); status == NOERROR;
         status = NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length)) {
        if (type != TYPE_COMPOSITE) *allRichText = false;
        const uint8_t* bytes = static_cast<const uint8_t*>(OSLockBlock(value));
        values.emplace_back(bytes, bytes + length);
        OSUnlockBlock(value);
    }
    return values;
}

// The names of the note's rich-text items, each once, in order.
std::vector<std::string> RichTextNames(NOTEHANDLE note) {
    std::vector<std::string> names;
    NSFItemScan(
        note,
        [](WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength, void* context) -> STATUS {
            auto* out = static_cast<std::vector<std::string>*>(context);
            if (valueLength < 2 || ByteView(value, valueLength).U16Or(0, 0) != TYPE_COMPOSITE) return NOERROR;
            std::string n(name, nameLength);
            // An OLE object's information record is stored alone, unpadded: no rich text.
            if (strcasecmp(n.c_str(), "$OLEOBJINFO") == 0) return NOERROR;
            for (const std::string& known : *out)
                if (strcasecmp(known.c_str(), n.c_str()) == 0) return NOERROR;
            out->push_back(n);
            return NOERROR;
        },
        &names);
    return names;
}

// The internal file names the records of a value name: file hotspots, OLE
// objects (by their attachment name) and CD storage links to objects.
// The files the records name; a cell's background picture goes to *mayName:
// a file of the note (a mail's kept picture) or an image resource.
void NamedFiles(const Value& value, std::vector<std::string>* names, std::vector<std::string>* mayName) {
    ByteView bytes(value.data(), value.size());
    const size_t fixed = ODSLength(_CDHOTSPOTBEGIN), oleFixed = ODSLength(_CDOLEBEGIN),
                 linkFixed = ODSLength(_CDSTORAGELINK);
    for (size_t at = 2; bytes.Has(at, 2);) {
        WORD signature = 0, header = 0;
        DWORD length = 0;
        if (ODSReadRecordHeader(bytes.data() + at, DWORD(bytes.size() - at), &signature, &length, &header) ||
            !bytes.Has(at, length))
            return;
        ByteView record(bytes.data() + at, length);
        if ((signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN) &&
            record.U16Or(4, 0) == HOTSPOTREC_TYPE_FILE && record.size() > fixed) {
            ByteView data = record.From(fixed);
            const char* text = reinterpret_cast<const char*>(data.data());
            names->emplace_back(text, strnlen(text, data.size()));
        } else if (signature == SIG_CD_OLEBEGIN && record.size() > oleFixed) {
            // The attachment name's length stands after the header, version, flags and clipboard format.
            ByteView data = record.From(oleFixed);
            const size_t n = std::min<size_t>(record.U16Or(12, 0), data.size());
            names->emplace_back(reinterpret_cast<const char*>(data.data()), n);
        } else if (signature == 0xFF78 && record.U16Or(8, 0) == 3 && record.U16Or(10, 0) == 19 &&
                   !(record.U32Or(4, 0) & 0x1)) {
            ByteView data = record.From(36 + size_t(record.U16Or(14, 0)) + record.U16Or(16, 0));
            const char* text = reinterpret_cast<const char*>(data.data());
            if (text) mayName->emplace_back(text, strnlen(text, std::min<size_t>(record.U16Or(12, 0), data.size())));
        } else if (signature == SIG_CD_STORAGELINK && record.U16Or(4, 0) == STORAGE_LINK_TYPE_OBJECT &&
                   record.size() > linkFixed) {
            ByteView data = record.From(linkFixed);
            const char* text = reinterpret_cast<const char*>(data.data());
            names->emplace_back(text, strnlen(text, data.size()));
        }
        at += length + (length & 1);
    }
}

// The names of the note's attached files, from each "$FILE" FILEOBJECT.
std::vector<std::string> AttachedNames(NOTEHANDLE note) {
    std::vector<std::string> names;
    bool allRichText = false;
    const size_t fixed = ODSLength(_FILEOBJECT);
    for (const Value& value : Values(note, "$FILE", &allRichText)) {
        ByteView bytes(value.data(), value.size());
        const WORD nameLength = bytes.U16Or(2 + 6, 0);  // after the type word and the object descriptor
        if (bytes.Has(2 + fixed, nameLength))
            names.emplace_back(reinterpret_cast<const char*>(bytes.data()) + 2 + fixed, nameLength);
        else
            names.emplace_back("(damaged $FILE)");
    }
    return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
    return false;
}

}  // namespace

std::string RichTextValuesFaults(const std::vector<std::vector<uint8_t>>& values) {
    Walk walk;
    for (size_t i = 0; i < values.size(); ++i) walk.Value(values[i], i);
    walk.Finish();
    return walk.faults;
}

std::string RichTextItemFaults(NOTEHANDLE note, const char* name) {
    bool allRichText = true;
    std::vector<Value> values = Values(note, name, &allRichText);
    if (values.empty()) return std::string("no item ") + name + "\n";
    const std::string faults = RichTextValuesFaults(values);
    return faults.empty() ? faults : std::string(name) + ":\n" + faults;
}

std::string AttachmentFaults(NOTEHANDLE note) {
    std::vector<std::string> named, pictures;
    for (const std::string& name : RichTextNames(note)) {
        bool allRichText = true;
        for (const Value& value : Values(note, name.c_str(), &allRichText)) NamedFiles(value, &named, &pictures);
    }
    const std::vector<std::string> attached = AttachedNames(note);
    std::string faults;
    for (const std::string& a : attached)
        if (!Contains(named, a) && !Contains(pictures, a)) faults += "attached file " + a + " is named by no file hotspot\n";
    for (const std::string& n : named)
        if (!Contains(attached, n)) faults += "file hotspot names " + n + ", which is not attached\n";
    return faults;
}

std::string NoteRichTextFaults(NOTEHANDLE note) {
    std::string faults;
    for (const std::string& name : RichTextNames(note)) faults += RichTextItemFaults(note, name.c_str());
    return faults + AttachmentFaults(note);
}

}  // namespace tolvo::test
