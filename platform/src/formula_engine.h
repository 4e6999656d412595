/* The formula language interpreter: values, the document seen by a formula,
 * the parsed program and its evaluation. Private to the stand-in; the C API
 * in formula_api.cpp wraps it for compiled formulas and note handles. */
#ifndef VADAV_FORMULA_ENGINE_H
#define VADAV_FORMULA_ENGINE_H

#include <vadav/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vadav::formula {

/* Every value is a list (a scalar is a list of one) of one kind. */
enum class Kind { Text, Number, Time, Error };

struct Value {
    Kind kind = Kind::Text;
    std::vector<std::string> text;
    std::vector<double> num;
    std::vector<TIMEDATE> time;
    STATUS error = 0;     // Error kind: the status the evaluation reports
    std::string message;  // Error kind: what went wrong

    size_t size() const;
    bool IsError() const { return kind == Kind::Error; }
    static Value Text(std::string s);
    static Value Texts(std::vector<std::string> v);
    static Value Num(double d);
    static Value Nums(std::vector<double> v);
    static Value Time(TIMEDATE t);
    static Value Times(std::vector<TIMEDATE> v);
    static Value Err(STATUS s, std::string msg);
    static Value Bool(bool b) { return Num(b ? 1.0 : 0.0); }
};

/* Case-insensitive name ordering (item and variable names are not case-sensitive). */
struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
bool NamesEqual(std::string_view a, std::string_view b);

/* What a formula sees of the note it runs on. */
class Document {
public:
    virtual ~Document() = default;
    /* False when the note has no item of that name. */
    virtual bool ReadItem(const std::string& name, Value& out) = 0;
    virtual bool HasItem(const std::string& name) = 0;
    virtual STATUS WriteItem(const std::string& name, const Value& v) = 0;
    virtual STATUS RemoveItem(const std::string& name) = 0;
    virtual NOTEID NoteId() { return 0; }
    virtual bool Unid(UNID* out) {
        (void)out;
        return false;
    }
    virtual bool Created(TIMEDATE* out) {
        (void)out;
        return false;
    }
    virtual bool Modified(TIMEDATE* out) {
        (void)out;
        return false;
    }
    virtual bool IsNew() { return false; }
    virtual std::string DbPath() { return ""; }
    virtual std::string DbTitle() { return ""; }
};

/* A plain in-memory document (tests, and evaluation without a note). */
class MapDocument : public Document {
public:
    std::map<std::string, Value, NameLess> items;
    NOTEID noteId = 0;
    bool isNew = false;
    bool ReadItem(const std::string& name, Value& out) override;
    bool HasItem(const std::string& name) override;
    STATUS WriteItem(const std::string& name, const Value& v) override;
    STATUS RemoveItem(const std::string& name) override;
    NOTEID NoteId() override { return noteId; }
    bool IsNew() override { return isNew; }
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Program {
    std::vector<NodePtr> statements;
    bool hasSelect = false;
    std::string head;  // the source's first characters, for log lines
    Program();
    ~Program();
    Program(Program&&) noexcept;
    Program& operator=(Program&&) noexcept;
};

struct CompileError {
    STATUS status = 0;
    WORD offset = 0;  // byte offset of the offending token in the source
    WORD length = 0;  // its length
    WORD line = 1;    // 1-based
    WORD column = 1;  // 1-based
    std::string message;
};

/* Parses the source; false with the error filled in for a syntax error or an
 * unknown @function. */
bool Compile(std::string_view source, Program& out, CompileError& err);

struct Outcome {
    Value result;
    bool selected = true;     // the SELECT answer (true when no SELECT ran)
    bool modified = false;    // a FIELD assignment changed the note
    bool deleteNote = false;  // @DeleteDocument ran
};

struct Environment {
    std::string userName;  // canonical name of whoever runs the formula
    std::string thisName;  // the field being computed (@ThisName)
};

/* Runs the program on the document (null: no note). Evaluation errors come
 * back as an Error value in the outcome's result. */
Outcome Evaluate(const Program& program, Document* doc, const Environment& env);

/* Stored item values (type word first) to and from values. */
bool ValueFromItem(WORD type, const BYTE* data, size_t length, Value& out);
std::vector<BYTE> ValueToItem(const Value& v);

/* Text forms used by @Text and by callers. */
std::string NumberToText(double d);
std::string TimeToText(const TIMEDATE& t);

/* Dates from and to local calendar parts (the stand-in's local zone,
 * recorded in the value), through the platform's time calls. */
bool TimeFromParts(int year, int month, int day, int hour, int minute, int second, int hundredth,
                   TIMEDATE* out);
bool DateOnly(int year, int month, int day, TIMEDATE* out);
bool TimeOnly(int hour, int minute, int second, int hundredth, TIMEDATE* out);
bool TimeParts(const TIMEDATE& t, int* year, int* month, int* day, int* hour, int* minute, int* second,
               int* hundredth, int* weekday);
bool HasDate(const TIMEDATE& t);
bool HasTime(const TIMEDATE& t);
TIMEDATE NowTime();
/* Seconds since an epoch, for ordering and differences (a missing time counts as midnight). */
double TimeSeconds(const TIMEDATE& t);
TIMEDATE TimeFromSeconds(double seconds, bool keepDateOnly, DWORD zoneBits = 0);
/* Whether seconds (as TimeSeconds gives them) fall in the years 1 to 9999. */
bool SecondsInRange(double seconds);
/* Date literals, in local time: "12/31/2025", "12/31/2025 10:30",
 * "2025-12-31T10:30:00", "10:30 PM". */
bool ParseTimeText(std::string_view text, TIMEDATE* out);
/* The same, then every form ConvertTextToTIMEDATE reads (for @TextToTime). */
bool ParseTimeTextAnyForm(std::string_view text, TIMEDATE* out);

/* Text comparison with the platform's collation; flags as IntlTextCompare's. */
int CollateText(const std::string& a, const std::string& b, bool caseSensitive);

}  // namespace vadav::formula

#endif
