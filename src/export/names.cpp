/* Directory look-ups of mail users: a name answered with its Internet
 * address (groups expanded into their members on request), every entry of
 * a name-list field, the server's SMTP host domain, and the name helpers.
 * Answers are written in UTF-8. The session's name space, when set, caches
 * name and address pairs (each at most 63 bytes; longer pairs are not
 * kept) and collects Bcc texts (up to its 4,096 bytes; an entry that would
 * pass them is left out). */
#include <ctype.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/names.h>
#include <vadav/nls.h>

#include "base/status.h"
#include "export/export_internal.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

constexpr size_t kNameMax = 256; /* a name copy: 256 bytes and the NUL */
// The cache is one block of 64-byte slots: 25 names first, then their 25 addresses in the same
// order. The address of slot i is therefore at slot i + 25: name 2 starts at byte 128, its address
// at 27 * 64 = 1728.
constexpr WORD kPairs = 25;
constexpr size_t kEntry = 64;
// Bounds the recursion between Lookup and ExpandGroup; each open level keeps its directory answer
// locked and its name buffers on the stack.
constexpr int kGroupDepth = 16;
constexpr size_t kMembersRoom = 63; /* members are taken while more room is left */

/* The arguments one look-up hands on to the look-ups of a group's members. */
struct lookup_args {
    LSXLsiSession* session;
    const char* server;
    const char* view;
    // expand also changes the directory question itself (see Lookup). bare drops the separator
    // before an answer, but a header that is due still wins over it. listing repeats the header
    // for each answer and ends it with a line end.
    DWORD expand, bare, namesOnly, listing;
    const char* header;
    const char* groupAddress;
    // Stays 0 until an answer has been given. Copies of this struct share the flag through the
    // pointer, so an answer inside a nested group also counts for the names that follow. When
    // null, a header is written each time.
    DWORD* first;
    FILE* file;
    const char* lineEnd;
};

/* The groups being expanded, for the stop at a group within itself. */
struct expansion {
    // Lower-case keys of the groups on the current path only, not of those already finished: a
    // group that belongs to two sibling groups is expanded under both.
    std::vector<std::string> groups;
};

// Tests the prefix alone, in either case: "CN=Ann/O=Org" passes, "O=Org" does not.
bool Canonical(const char* name) { return strncasecmp(name, "cn=", 3) == 0; }

// The target needs kNameMax + 1 bytes; a longer source is cut at 256.
void CopyName(char* to, const char* from) {
    const size_t n = strnlen(from, kNameMax);
    memcpy(to, from, n);
    to[n] = '\0';
}

char* Table(LSXLsiSession* session) {
    return session && session->internal ? session->internal->name_space : nullptr;
}

/* The cached address of a name; null when none. */
const char* Cached(LSXLsiSession* session, const char* name) {
    // The result points into the session's own table. Callers copy it before StripIf, which edits
    // in place and would otherwise shorten the cached address for later look-ups.
    char* table = Table(session);
    if (!table) return nullptr;
    const WORD count = session->internal->name_space_count;
    for (WORD i = 0; i < count && i < kPairs; i++)
        if (strcasecmp(table + i * kEntry, name) == 0) return table + (i + kPairs) * kEntry;
    return nullptr;
}

void Remember(LSXLsiSession* session, const char* name, const char* address) {
    char* table = Table(session);
    // 63 characters and the NUL fill a slot. A name equal to its address would add nothing, so it
    // takes up no slot.
    if (!table || strlen(name) >= kEntry || strlen(address) >= kEntry || strcasecmp(name, address) == 0) return;
    WORD& count = session->internal->name_space_count;
    // Nothing is evicted: once 25 pairs are held, later ones are simply not cached.
    if (count >= kPairs) return;
    for (WORD i = 0; i < count; i++)
        if (strcasecmp(table + i * kEntry, address) == 0) return;
    strcpy(table + count * kEntry, name);
    strcpy(table + (count + kPairs) * kEntry, address);
    count++;
}

void AddBcc(LSXLsiSession* session, const std::string& text) {
    char* bcc = session && session->internal ? session->internal->name_space_area : nullptr;
    if (!bcc) return;
    const size_t used = strnlen(bcc, NAMESPACE_AREA_SIZE);
    // Counts the comma and keeps a byte for the NUL. With 4,000 bytes used, a text of 94 still
    // fits (4,095 and the NUL) and one of 95 is left out. The comma comes before the first entry
    // too, so the area starts with one.
    if (used + 1 + text.size() >= NAMESPACE_AREA_SIZE) return;
    bcc[used] = ',';
    memcpy(bcc + used + 1, text.c_str(), text.size() + 1);
}

void StripIf(const lookup_args& a, char* text) {
    if (a.listing || a.namesOnly) StripToAddress(text, nullptr, (int)a.namesOnly);
}

/* The answer (UTF-8) in its form at `at` of the output; false, nothing
 * written, when it does not fit. */
bool WriteAnswer(const lookup_args& a, char* output, WORD size, size_t at, const std::string& answer) {
    std::string text;
    // With a header "To" and a first flag, the answers a and b become "To: a" and then ",b"; with
    // listing, each gets its own "To: " line.
    if (a.header && (!a.first || !*a.first || a.listing)) {
        text = std::string(a.header) + ": " + answer;
        // A group address that already has a domain is shown as it is; otherwise the session's
        // domain is added in the branch below.
        if (a.listing && a.groupAddress && strchr(a.groupAddress, '@'))
            text += std::string(", Expanded: ") + a.groupAddress + a.lineEnd;
        else if (a.listing && a.groupAddress)
            text += std::string(", Expanded: ") + a.groupAddress + "@" + SessionInternetDomain(a.session) + a.lineEnd;
        else if (a.listing)
            text += a.lineEnd;
    } else if (a.bare) {
        text = answer;
    } else {
        text = (a.first && *a.first ? "," : " ") + answer;
    }
    // size is that of the whole output, not of the rest after `at`, and the NUL is counted: at 10
    // of 16 bytes, five characters fit and six do not.
    if (at + text.size() + 1 > size) return false;
    memcpy(output + at, text.c_str(), text.size() + 1);
    return true;
}

/* A final answer (LMBCS): room checked (257), written, the first flag set,
 * and with a file written out; *at moves past it when it stays. */
WORD Answer(const lookup_args& a, char* output, WORD size, size_t* at, const char* lmbcs) {
    // The 15 bytes are a margin over the LMBCS length, tested before converting. The exact test is
    // in WriteAnswer, because the UTF-8 form and the header can be longer. *at must not exceed
    // size, or the unsigned difference wraps.
    if (strlen(lmbcs) + 15 > size - *at || !WriteAnswer(a, output, size, *at, ExportUtf8(a.session, lmbcs)))
        return kBadArgument;
    if (a.first) *a.first = 1;
    // Emptying the buffer after each write gives the next answer the full room, so a file can take
    // far more than the buffer holds.
    if (a.file) {
        fputs(output, a.file);
        output[0] = '\0';
        *at = 0;
    } else {
        *at += strlen(output + *at);
    }
    return kOK;
}

/* The LMBCS text in lower case. */
std::string Lower(const char* text) {
    // Leaves three bytes for each byte of a longest name. The result serves both as the directory
    // key and as the entry in expansion::groups, which makes the test for a repeated group blind
    // to case.
    char lower[kNameMax * 3 + 1];
    const WORD n = OSTranslate(OS_TRANSLATE_UPPER_TO_LOWER, text, (WORD)strlen(text), lower, sizeof lower - 1);
    return std::string(lower, n);
}

/* A locked directory answer, unlocked and freed however the look-up ends. */
class directory_answer {
public:
    directory_answer(const char* server, const char* space, const std::string& name, const char* items,
                     WORD itemCount) {
        // One name is asked in one name space. match_ points into the locked buffer, so what
        // match() returns is valid only while this object lives.
        status_ = NAMELookup2(server, NAME_LOOKUP_ALL, 1, space, 1, name.c_str(), itemCount, items, &handle_);
        if (status_) return;
        lookup_ = OSLockObject(handle_);
        WORD matches = 0;
        void* part = lookup_ ? NAMELocateNextName2(lookup_, nullptr, &matches) : nullptr;
        // Only the first match is used, even when several entries share the name.
        match_ = part && matches ? NAMELocateNextMatch2(lookup_, part, nullptr) : nullptr;
    }
    ~directory_answer() {
        // Unlock comes before free. The two tests are separate because a handle may exist although
        // locking it gave nothing.
        if (lookup_) OSUnlockObject(handle_);
        if (handle_) OSMemFree(handle_);
    }
    // A copy would unlock and free the same handle a second time.
    directory_answer(const directory_answer&) = delete;
    directory_answer& operator=(const directory_answer&) = delete;

    /* The first match; null when the look-up failed or found nothing. */
    void* match() const { return match_; }
    /* Entry `member` of item `item` into text (kNameMax + 1 bytes); the read's status. */
    STATUS Text(WORD item, WORD member, char* text) const {
        // A failed read thus leaves an empty text rather than old bytes. match() must be non-null
        // before this is called.
        text[0] = '\0';
        return NAMEGetTextItem2(match_, item, member, text, (WORD)(kNameMax));
    }

private:
    STATUS status_ = kOK;
    DHANDLE handle_ = NULLHANDLE;
    void* lookup_ = nullptr;
    void* match_ = nullptr;
};

// The order is what the kItem constants count on, and a look-up may ask for just the leading
// items: 2 stops after InternetAddress, so Members can be read only from an answer that asked for
// all 4.
const char kPersonItems[] = "Form\0InternetAddress\0Members\0$Revisions";
constexpr WORD kItemForm = 0, kItemAddress = 1, kItemMembers = 2;

WORD Lookup(expansion& state, const lookup_args& a, const char* name, char* output, WORD size);

/* A group's members answered in turn. */
WORD ExpandGroup(expansion& state, const lookup_args& a, const directory_answer& found, const char* given,
                 char* output, WORD size, size_t* at) {
    char address[kNameMax + 1];
    std::string groupAddress;
    // A group with its own Internet address is shown by that one. Otherwise one is made from its
    // name: "Sales Team" becomes "Sales_Team", then "@" and the session's domain if the whole
    // stays under 256 bytes.
    if (found.Text(kItemAddress, 0, address) == kOK && address[0]) {
        groupAddress = ExportUtf8(a.session, address);
    } else {
        CopyName(address, given);
        groupAddress = ExportUtf8(a.session, CompressGroupName(address));
        const std::string domain = SessionInternetDomain(a.session);
        if (groupAddress.size() + 1 + domain.size() < kNameMax) groupAddress += "@" + domain;
    }
    // Only groupAddress differs from the caller's arguments. It points into the local string
    // above, which outlives every use in the loop; a nested group makes its own copy, so its
    // members show the innermost group.
    lookup_args members = a;
    members.groupAddress = groupAddress.c_str();
    WORD taken = 0;
    STATUS last = kOK;
    char entry[kNameMax + 1];
    for (WORD m = 0; size - *at > kMembersRoom; m++) {
        // Reading past the last member fails, and that is how the loop normally ends.
        if ((last = found.Text(kItemMembers, m, entry)) != kOK) break;
        if (!entry[0]) continue;
        const char* cached = nullptr;
        // A member with a dot that is not canonical is taken as a finished address without asking
        // the directory, and so is a cached one. cached stays null in the first case, which is how
        // the copy below picks its source.
        if ((!Canonical(entry) && strchr(entry, '.')) || (cached = Cached(a.session, entry)) != nullptr) {
            char answer[kNameMax + 1];
            CopyName(answer, cached ? cached : entry);
            StripIf(a, answer);
            if (Answer(members, output, size, at, answer)) break;
        } else {
            // The status is not needed: a member the directory does not know leaves its own name
            // behind as the provisional answer, and *at moves past whatever text is there.
            Lookup(state, members, entry, output + *at, (WORD)(size - *at));
            if (!a.file) *at += strlen(output + *at);
        }
        taken++;
    }
    // kGroupExpanded is not a failure; it tells the caller that members stand in place of the
    // name. With no member taken, the status of the last read is returned, or kOK when there was
    // no room to read one.
    return taken ? kGroupExpanded : last;
}

// Writes the name itself as a provisional answer, then looks in the cache and then in the
// directory; a final answer overwrites it from the start of output. When the directory has no
// match, kNotFound comes back with the provisional text still in place.
WORD Lookup(expansion& state, const lookup_args& a, const char* name, char* output, WORD size) {
    if (!output || !size) return kBadArgument;
    output[0] = '\0';
    if (!name) return kNotFound;
    char copy[kNameMax + 1];
    CopyName(copy, name);
    StripIf(a, copy);
    // The same margin as in Answer: a name of 20 bytes needs an output of at least 35.
    if (strlen(copy) + 15 > size) return kBadArgument;
    const std::string provisional = ExportUtf8(a.session, copy);
    WriteAnswer(a, output, size, 0, provisional);

    // An Internet address skips the cache but is still looked up in the directory.
    const bool internet = !Canonical(copy) && strchr(copy, '@');
    if (internet) {
        StripIf(a, copy);
    } else {
        if (Canonical(copy)) {
            // "CN=Ann/O=Org" becomes "Ann/Org", or "Ann" when only names are wanted. This must
            // come before the cache test and the key, which both use the shortened form.
            if (a.namesOnly)
                CommonName(copy, nullptr, sizeof copy);
            else
                AbbreviateName(copy, nullptr, sizeof copy);
        }
        if (const char* cached = Cached(a.session, copy)) {
            char answer[kNameMax + 1];
            CopyName(answer, cached);
            StripIf(a, answer);
            size_t at = 0;
            return Answer(a, output, size, &at, answer);
        }
    }

    const std::string key = Lower(copy);
    // Expanding asks with no server and in "$Users" whatever the caller named, and for all four
    // items. A plain look-up uses the caller's server and view and needs only the first two.
    const directory_answer found(a.expand ? nullptr : a.server, a.expand || !a.view ? "$Users" : a.view,
                                 key, kPersonItems, a.expand ? 4 : 2);
    if (!found.match()) return kNotFound;
    char form[8];
    found.Text(kItemForm, 0, form);
    form[7] = '\0';
    const bool person = strcasecmp(form, "Person") == 0, group = strcasecmp(form, "Group") == 0;
    size_t at = 0;
    WORD result = kOK;
    char given[kNameMax + 1], address[kNameMax + 1];
    CopyName(given, name);
    // An entry that is neither a person nor a group has no address read from it; the name as given
    // is the answer.
    if (!person && !group) {
        StripIf(a, given);
        result = Answer(a, output, size, &at, given);
    } else if (group && a.expand) {
        // Compared by key, so a group met again under another case still counts as the same.
        const bool again = std::find(state.groups.begin(), state.groups.end(), key) != state.groups.end();
        if (again || state.groups.size() >= kGroupDepth) {
            AddInLogMessageText("%s: The group %s was not expanded: %s", 0,
                                a.session ? a.session->product_name : "", LoggedText(given).c_str(),
                                again ? "it is a member of itself" : "groups are nested too deep");
            // The provisional name is removed as well, so a group that was stopped leaves a log
            // line but no trace in the answer. kOK lets the outer group go on with its next
            // member.
            output[0] = '\0';
            return kOK;
        }
        output[0] = '\0'; /* the members take the group's place */
        // Pushed before the members are looked up and popped after, so that they see this group on
        // their path and later siblings do not.
        state.groups.push_back(key);
        result = ExpandGroup(state, a, found, given, output, size, &at);
        state.groups.pop_back();
    } else if (found.Text(kItemAddress, 0, address) == kOK && address[0]) {
        // Kept before stripping: the cache holds the full address, and each use strips it as its
        // own arguments ask.
        Remember(a.session, given, address);
        // Only a name that stripping or conversion changed goes to the Bcc texts; one that was
        // written as given adds nothing.
        if (!a.expand && !Canonical(given) && strcasecmp(given, provisional.c_str()) != 0)
            AddBcc(a.session, provisional);
        StripIf(a, address);
        result = Answer(a, output, size, &at, address);
        // Covers a listing without a header, where WriteAnswer adds no line end; one that is
        // already there is not doubled.
        if (!result && a.expand && a.listing && !a.bare && !a.file) {
            const size_t n = strlen(output);
            if ((!n || output[n - 1] != '\n') && n + strlen(a.lineEnd) < size) strcat(output, a.lineEnd);
        }
    } else if (a.expand) {
        // A person without an address still appears in an expanded list, under the given name.
        // Without expansion nothing is answered here, and the provisional text stays only if an
        // earlier name has already set the first flag or there is no flag.
        StripIf(a, given);
        result = Answer(a, output, size, &at, given);
    }
    /* Nothing answered under a first flag: the provisional answer goes. */
    if (a.first && !*a.first) output[0] = '\0';
    // Answer has already emptied what it wrote to the file, so text found here is a provisional
    // answer that was kept.
    if (a.file && output[0]) {
        fputs(output, a.file);
        output[0] = '\0';
    }
    return result;
}

}  // namespace


std::string ExportUtf8(LSXLsiSession*, const char* lmbcs, size_t length) {
    if (!lmbcs) return std::string();
    // npos means up to the NUL; any other length is an upper bound, and a NUL before it still ends
    // the text.
    const size_t n = length == std::string::npos ? strlen(lmbcs) : strnlen(lmbcs, length);
    return TextFromLMBCS(std::string_view(lmbcs, n));
}

WORD LookupItemForUser(LSXLsiSession* session, const char* server, const char* view, const char* name,
                       const char*, char* output, WORD outputSize, DWORD expandGroups, DWORD bare,
                       DWORD namesOnly, DWORD listing, const char* header, const char* groupAddress, uint64_t,
                       DWORD* firstFlag, FILE* file) {
    const lookup_args a{session, server, view,        expandGroups, bare, namesOnly, listing,
                        header,  groupAddress, firstFlag, file,       file ? "\n" : "\r\n"};
    // Each call starts with an empty path, so nesting is counted from the name asked for here.
    expansion state;
    return Lookup(state, a, name, output, outputSize);
}

// Returns the bytes left in output, not a status: 0 for missing input, for an empty field and
// after writing to a file. Each entry is first written in its own form; a look-up then writes over
// it at the same offset, and a failed one has the entry written back.
WORD LookupItemForMultipleUsersInField(LSXLsiSession* session, const char* server, const char*, NOTEHANDLE note,
                                       const char* field, const char* item, char* output, WORD outputSize,
                                       WORD lookupMode, DWORD expandGroups, DWORD bare, DWORD namesOnly,
                                       DWORD listing, const char* header, FILE* file, DWORD* firstFlag) {
    const char* lineEnd = file ? "\n" : "\r\n";
    if (!output || !outputSize || !note || !field) return 0;
    const WORD entries = NSFItemGetTextListEntries(note, field);
    if (!entries) return 0;
    output[0] = '\0';
    if (firstFlag) *firstFlag = 0;
    size_t used = 0;
    char entry[kNameMax + 1];
    auto read = [&](WORD e) {
        NSFItemGetTextListEntry(note, field, e, entry, (WORD)kNameMax);
        if (lookupMode == 0 && Canonical(entry)) AbbreviateName(entry, nullptr, (WORD)sizeof entry);
        if (listing || namesOnly) StripToAddress(entry, nullptr, (int)namesOnly);
    };
    /* The entry in its written form at start; false when it does not fit. */
    auto write = [&](size_t start) {
        const std::string text = ExportUtf8(session, entry);
        const bool set = firstFlag && *firstFlag;
        std::string form;
        // In this mode the header is not used, and names are parted by a comma and a blank.
        if (namesOnly && firstFlag)
            form = (set ? ", " : "") + text;
        else if (header && (listing || !set))
            form = std::string(header) + ": " + text + (listing ? lineEnd : "");
        else
            form = (set ? "," : " ") + text;
        if (start + form.size() + 1 > outputSize) return false;
        memcpy(output + start, form.c_str(), form.size() + 1);
        return true;
    };
    for (WORD e = 0; e < entries && outputSize - used >= 10; e++) {
        read(e);
        if (!entry[0]) continue;
        // Stops rather than skips, so the result holds the leading entries of the field without a
        // gap.
        if (strlen(entry) + 15 > outputSize - used) break;
        const size_t start = used;
        if (!write(start)) break;
        char* at = strchr(entry, '@');
        // Internet means a dot somewhere after the "@". "Sales@Hub" is not one, nor is it
        // canonical, so it is looked up only when groups are to be expanded. Mode 1 looks up
        // canonical names, and mode 2 Internet addresses as well.
        const bool internet = at && strchr(at, '.');
        const bool canonical = strchr(entry, '=') != nullptr;
        bool look = (canonical && lookupMode >= 1) || (internet && lookupMode == 2);
        if (!look && expandGroups && !canonical && !internet) look = true;
        if (look) {
            if ((canonical || !internet) && at) *at = '\0'; /* a domain dropped */
            const WORD status = LookupItemForUser(session, server, "$Users", entry, item, output + start,
                                                  (WORD)(outputSize - start), expandGroups, bare, namesOnly,
                                                  listing, header, nullptr, 0, firstFlag, file);
            if (status != kOK && status != kGroupExpanded) {
                // Read again because the "@" may have been overwritten above; the entry must go
                // back with its domain.
                read(e);
                if (!write(start)) break;
            } else if (status == kGroupExpanded && !file) {
                output[start] = '\0'; /* the members do not stay in a buffer */
            }
        } else if (listing) {
            const size_t n = strlen(output);
            if ((!n || output[n - 1] != '\n') && n + strlen(lineEnd) < outputSize) strcat(output, lineEnd);
        }
        used = strlen(output);
        if (used && firstFlag) *firstFlag = 1;
        // Each entry goes out at once and the next starts at offset 0, so with a file the buffer
        // limits a single entry, not the whole field.
        if (file && used) {
            fputs(output, file);
            output[0] = '\0';
            used = 0;
        }
    }
    // The closing line end is written only when the flag shows that some entry was answered;
    // without a flag there is none.
    if (firstFlag && *firstFlag && file) {
        fputs(output, file);
        fputs(lineEnd, file);
        output[0] = '\0';
        used = 0;
    }
    return (WORD)used;
}

// Only 1 means that output holds a domain. 0 stands for a missing setting or an empty item and
// kNotFound for a server the directory does not have, so callers must compare with 1 and not test
// for non-zero.
WORD GetServerHostName(char* output, WORD size) {
    if (!output || !size) return 0;
    output[0] = '\0';
    char server[kNameMax];
    const char* key = OSGetEnvironmentLong("KitType") == 1 ? "MailServer" : "ServerName";
    if (!OSGetEnvironmentString(key, server, sizeof server) || !server[0]) return 0;
    const directory_answer found(nullptr, "($ServersLookup)", Lower(server), "SMTPFullHostDomain", 1);
    if (!found.match()) return kNotFound;
    char domain[kNameMax + 1];
    if (found.Text(0, 0, domain) != kOK || !domain[0]) return 0;
    const size_t n = strnlen(domain, size - 1u);
    memcpy(output, domain, n);
    output[n] = '\0';
    return 1;
}

// Worked out once and kept in the session's buffer, which is also what is returned. The sources
// are tried in order: the setting, the server's SMTP domain, this machine's host name. The result
// is never null; if all fail it is empty, and the next call tries again.
const char* SessionInternetDomain(LSXLsiSession* session) {
    if (!session || !session->internal) return "";
    char* domain = session->internal->name_space_domain;
    if (domain[0]) return domain;
    if (!OSGetEnvironmentString("RavikInternetDomain", domain, NAMESPACE_DOMAIN_SIZE) || !domain[0]) {
        domain[0] = '\0';
        if (GetServerHostName(domain, NAMESPACE_DOMAIN_SIZE) != 1) {
            domain[0] = '\0';
            if (gethostname(domain, NAMESPACE_DOMAIN_SIZE - 1) != 0) domain[0] = '\0';
            // gethostname need not end a cut name with a NUL.
            domain[NAMESPACE_DOMAIN_SIZE - 1] = '\0';
        }
    }
    return domain;
}

// Returns the new length, or 0 on failure, when name and output are left as they were. With a null
// output the result replaces name, and size is then the size of that buffer.
WORD AbbreviateName(char* name, char* output, WORD size) {
    if (!name || !size) return 0;
    char abbreviated[kNameMax];
    WORD length = 0;
    if (DNAbbreviate(0, nullptr, name, abbreviated, sizeof abbreviated, &length) != NOERROR) return 0;
    // A result that is too long is cut to size - 1 bytes instead of being refused.
    const size_t n = strnlen(abbreviated, size - 1u);
    char* to = output ? output : name;
    memcpy(to, abbreviated, n);
    to[n] = '\0';
    return (WORD)n;
}

// Takes the part before the first slash of the abbreviated name: "CN=Ann/O=Org" gives "Ann/Org",
// then "Ann", and 3 is returned. A name without a slash stays whole.
WORD CommonName(char* name, char* output, WORD size) {
    if (!AbbreviateName(name, output, size)) return 0;
    char* text = output ? output : name;
    if (char* slash = strchr(text, '/')) *slash = '\0';
    return (WORD)strlen(text);
}

// Returns 1 when text was replaced and 0 when it was left alone. With a phrase the result can be
// longer than the input, up to 255 bytes and the NUL, so the buffer must have room for that.
int StripToAddress(char* text, const char* phrase, int namesOnly) {
    if (!text) return 0;
    const size_t length = strnlen(text, kNameMax);
    if (length == 0 || length >= kNameMax) return 0;
    const std::string t(text, length);
    auto replace = [&](const std::string& with) {
        memcpy(text, with.c_str(), with.size() + 1);
        return 1;
    };
    const size_t open = t.find('<');
    // A phrase before the bracket is preferred as the name. The quoted phrase "Ops, Night" loses
    // its quotes and then its comma, giving Ops and Night with two blanks between them.
    if (namesOnly && open != std::string::npos && open > 0) {
        std::string display = t.substr(0, open);
        const size_t q1 = display.find('"');
        if (q1 != std::string::npos) {
            const size_t q2 = display.find('"', q1 + 1);
            display = display.substr(q1 + 1, q2 == std::string::npos ? std::string::npos : q2 - q1 - 1);
        }
        // Commas and semicolons would read as separators once the name stands in a list.
        for (char& c : display)
            if (c == ',' || c == ';') c = ' ';
        const size_t a = display.find_first_not_of(' '), b = display.find_last_not_of(' ');
        if (a == std::string::npos) return 0;
        return replace(display.substr(a, b - a + 1));
    }
    size_t last = std::string::npos;
    // A bracket inside a quoted phrase is part of the phrase; the last one outside quotes opens
    // the address.
    bool quoted = false;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '"')
            quoted = !quoted;
        else if (!quoted && t[i] == '<')
            last = i;
    }
    std::string part;
    if (last == std::string::npos) {
        // Without a bracket the text is already a plain address, and only a request for the name
        // has anything left to cut.
        if (!namesOnly) return 0;
        part = t;
    } else {
        part = t.substr(last + 1);
        const size_t close = part.find('>');
        if (close != std::string::npos) part.resize(close);
    }
    if (namesOnly) {
        const size_t at = part.find('@');
        // A text that begins with "@" is kept, as cutting there would leave nothing.
        if (at != std::string::npos && at > 0) part.resize(at);
        return replace(part);
    }
    const size_t at = part.find('@');
    // The 6 counts two quotes, a blank, two brackets and the NUL. The phrase is left out when the
    // whole would not fit or when the address has no dot after its "@".
    if (phrase && *phrase && at != std::string::npos && part.find('.', at) != std::string::npos &&
        part.size() + strlen(phrase) + 6 < kNameMax)
        part = "\"" + std::string(phrase) + "\" <" + part + ">";
    return replace(part);
}

// Works in place, which is possible because the write position never passes the read position.
// Blanks become underscores, and other signs and bytes beyond ASCII are dropped: "R&D Team 2"
// gives "RD_Team_2". A name made only of dropped characters ends up empty.
char* CompressGroupName(char* name) {
    if (!name) return nullptr;
    size_t out = 0;
    for (size_t i = 0; i < kNameMax && name[i]; i++) {
        const unsigned char c = (unsigned char)name[i];
        if (c < 0x80 && (isalnum(c) || c == '_' || c == '-'))
            name[out++] = (char)c;
        else if (c == ' ')
            name[out++] = '_';
    }
    name[out] = '\0';
    return name;
}
