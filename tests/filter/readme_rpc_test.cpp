// The README's JSON-RPC section names every member of every class with its
// parameters: each name must be a member of its class (a method, or a
// property read with get), each parameter one the member's table names
// (without regard to case, as requests are read), and a call with the
// parameters the README names finds those it needs.
#include "kept_host.h"
#include "paths.h"
#include "sample_data.h"
#include "temp_data.h"

#include "jsonrpc/members.h"

#include <vadav/database.h>
#include <vadav/search.h>

#include <gtest/gtest.h>
#include <strings.h>

#include <cwctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Named {
    WORD objectClass;
    std::string member;
    std::vector<std::string> params;
};

bool Identifier(const std::string& token) {
    return std::regex_match(token, std::regex("[A-Za-z_][A-Za-z0-9_]*")) && token != "true" && token != "false" &&
           token != "null";
}

// The section's members, class by class, with the parameters in the
// parentheses that follow a member (members joined by "/" or "and" share them).
std::vector<Named> ReadmeMembers() {
    std::ifstream in(tolvo::test::SourceDir() + "/README.md");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t start = text.find("## JSON-RPC");
    const size_t end = text.find("\n## ", start + 1);
    const std::string section = text.substr(start, end - start);
    const std::map<std::string, WORD> classes = {
        {"db", kRpcDatabase}, {"doc", kRpcDocument}, {"rti", kRpcItem}, {"rtc", kRpcChunk}, {"coll", kRpcCollection}};

    std::vector<Named> out;
    std::istringstream lines(section);
    std::string bullet, line;
    std::vector<std::string> bullets;
    while (std::getline(lines, line)) {
        if (line.rfind("- `", 0) == 0) {
            if (!bullet.empty()) bullets.push_back(bullet);
            bullet = line;
        } else if (!bullet.empty() && line.rfind("  ", 0) == 0) {
            bullet += " " + line.substr(2);
        } else if (!bullet.empty()) {
            bullets.push_back(bullet);
            bullet.clear();
        }
    }
    if (!bullet.empty()) bullets.push_back(bullet);

    for (const std::string& b : bullets) {
        const std::string prefix = b.substr(3, b.find('`', 3) - 3);
        auto cls = classes.find(prefix);
        if (cls == classes.end()) continue;
        // Walk the text: a backticked identifier followed by " (" is a member
        // whose parentheses hold its parameters; the other identifiers outside
        // a member's parentheses are members without parameters.
        std::vector<size_t> group;      // members sharing the next parentheses
        std::vector<std::string> full;  // the last parameters written out whole
        size_t at = b.find('`', b.find('`', 3) + 1);
        while (at != std::string::npos) {
            const size_t close = b.find('`', at + 1);
            if (close == std::string::npos) break;
            const std::string token = b.substr(at + 1, close - at - 1);
            size_t next = close + 1;
            if (Identifier(token)) {
                out.push_back({cls->second, token, {}});
                const std::string between = b.substr(next, 5);
                if (between.rfind("/`", 0) == 0 || between.rfind(" and `", 0) == 0) {
                    group.push_back(out.size() - 1);
                } else {
                    group.push_back(out.size() - 1);
                    if (between.rfind(" (", 0) == 0) {
                        // The parentheses, nested ones included.
                        int depth = 0;
                        size_t p = next + 1;
                        for (; p < b.size(); ++p) {
                            if (b[p] == '(') ++depth;
                            if (b[p] == ')' && --depth == 0) break;
                        }
                        const std::string inside = b.substr(next + 2, p - next - 2);
                        // Parentheses that begin with words describe the member
                        // ("(a `set` is refused ...)"); parameters come first.
                        if (inside.rfind("`", 0) != 0 && inside.rfind("\u2026", 0) != 0) {
                            group.clear();
                            at = b.find('`', p + 1);
                            continue;
                        }
                        std::vector<std::string> params;
                        for (size_t q = inside.find('`'); q != std::string::npos;) {
                            const size_t r = inside.find('`', q + 1);
                            if (r == std::string::npos) break;
                            const std::string param = inside.substr(q + 1, r - q - 1);
                            if (Identifier(param)) params.push_back(param);
                            q = inside.find('`', r + 1);
                        }
                        // "(… `fieldname` …)": the member before's parameters,
                        // this one in place of the one before the last.
                        if (inside.rfind("\u2026", 0) == 0 && params.size() == 1 && full.size() >= 2) {
                            std::vector<std::string> like = full;
                            like[like.size() - 2] = params[0];
                            params = like;
                        } else {
                            full = params;
                        }
                        for (size_t i : group) out[i].params = params;
                        next = p + 1;
                    }
                    group.clear();
                }
            }
            at = b.find('`', next);
        }
    }
    return out;
}

const gmethod_info* MethodRow(WORD objectClass, DWORD id) {
    const rpc_member_tables* tables = JSONRPCTablesOf(objectClass);
    for (size_t i = 0; tables && i < tables->method_count; ++i)
        if (tables->methods[i].name && tables->methods[i].id == id) return &tables->methods[i];
    return nullptr;
}

std::string Narrow(const wchar_t* w) {
    std::string s;
    for (; w && *w; ++w) s += char(*w);
    return s;
}

const char* Prefix(WORD objectClass) {
    switch (objectClass) {
    case kRpcDatabase: return "db";
    case kRpcDocument: return "doc";
    case kRpcItem: return "rti";
    case kRpcChunk: return "rtc";
    default: return "coll";
    }
}

TEST(ReadmeRpc, EveryMemberAndParameterNamedIsOneTheEngineTakes) {
    const std::vector<Named> named = ReadmeMembers();
    ASSERT_GT(named.size(), 150u);  // the section is read
    size_t withParams = 0;
    for (const Named& n : named) {
        WORD kind = 0;
        DWORD id = JSONRPCFindMember(n.objectClass, n.member.c_str(), &kind);
        if (!id) id = JSONRPCFindMember(n.objectClass, ("get" + n.member).c_str(), &kind);
        if (!id && n.objectClass == kRpcCollection) continue;  // "every coll member" names no member
        ASSERT_NE(id, 0u) << "the README names " << n.member << " of class " << n.objectClass
                          << ", which is no member";
        if (n.params.empty()) continue;
        ++withParams;
        ASSERT_EQ(kind, kRpcMethod) << n.member << " is a property, not a method with parameters";
        const gmethod_info* row = MethodRow(n.objectClass, id);
        ASSERT_NE(row, nullptr) << n.member;
        if (!row->arg_names) continue;  // a table without names: the calls below check them
        std::set<std::string> taken;
        const DWORD count = (row->flags & 0xFF) ? (row->flags & 0xFF) - 1 : 0;
        for (DWORD i = 0; row->arg_names && i < count; ++i) taken.insert(Narrow(row->arg_names[i]));
        for (const std::string& param : n.params) {
            bool found = false;
            for (const std::string& t : taken) found = found || strcasecmp(t.c_str(), param.c_str()) == 0;
            std::string all;
            for (const std::string& t : taken) all += t + " ";
            EXPECT_TRUE(found) << n.member << " takes no parameter `" << param << "` (it takes: " << all << ")";
        }
    }
    EXPECT_GT(withParams, 80u);
}

// Each member with parameters, called on a sample memo with every parameter
// the README names (each "1"), finds the ones it needs under those names:
// none answers -32602 (a parameter missing) or -32601 (no such member).
// Nothing is saved.
TEST(ReadmeRpc, MembersCalledWithTheParametersTheReadmeNames) {
    tolvo::test::TempDataDir data;
    std::string error;
    ASSERT_TRUE(tolvo::test::LayOutSampleData(data, &error)) << error;
    std::string unid;
    {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        auto found = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            auto* out = static_cast<std::string*>(param);
            if (out->empty() && (match->NoteClass & NOTE_CLASS_DOCUMENT)) {
                char text[40];
                snprintf(text, sizeof text, "%08X%08X%08X%08X", match->OriginatorID.File.Innards[1],
                         match->OriginatorID.File.Innards[0], match->OriginatorID.Note.Innards[1],
                         match->OriginatorID.Note.Innards[0]);
                *out = text;
            }
            return NOERROR;
        };
        NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, found, &unid, nullptr);
        NSFDbClose(db);
    }
    ASSERT_EQ(unid.size(), 32u);
    tolvo::test::KeptHost host(data.path(), "admin:sample pw");
    const std::string document = "/richtext.nsf/api/tolvo/documents/" + unid;
    size_t called = 0;
    for (const Named& n : ReadmeMembers()) {
        if (n.params.empty() || n.objectClass == kRpcCollection) continue;
        std::string params;
        for (const std::string& p : n.params) params += (params.empty() ? "\"" : ",\"") + p + "\":\"1\"";
        const std::string body = std::string(R"({"jsonrpc":"2.0","method":")") + Prefix(n.objectClass) + "." +
                                 n.member + R"(","params":{)" + params + R"(},"id":1})";
        const std::string url = n.objectClass == kRpcDatabase   ? "/richtext.nsf/api/tolvo/rpc?save=no"
                                : n.objectClass == kRpcDocument ? document + "/rpc?save=no"
                                                                : document + "/rtitems/Body/rpc?save=no";
        const std::string answer = host.Request("POST", url, body);
        ASSERT_FALSE(answer.empty()) << body;
        // A parameter missing is -32602 naming only the member; a value the
        // member refuses ("1" is no usable type or target) names its reason too.
        const bool missing = answer.find("-32602") != std::string::npos &&
                             answer.find("request method: " + n.member + "\"") != std::string::npos;
        EXPECT_FALSE(missing) << body << "\n" << answer.substr(0, 400);
        EXPECT_EQ(answer.find("-32601"), std::string::npos) << body << "\n" << answer.substr(0, 400);
        ++called;
    }
    EXPECT_GT(called, 80u);
}

}  // namespace
