/* The evaluator's state, shared by formula_eval.cpp and the @functions. */
#ifndef VADAV_FORMULA_EVAL_H
#define VADAV_FORMULA_EVAL_H

#include "formula_ast.h"

namespace vadav::formula {

/* Most entries a list may hold, and most bytes of one text. */
constexpr size_t kMaxListEntries = 65535;
constexpr size_t kMaxTextBytes = 65535;
constexpr size_t kMaxValueBytes = 4 * 1024 * 1024;  // all texts of one value together

struct ReturnSignal {
    Value value;
};

struct Evaluator {
    Document* doc = nullptr;
    const Environment* env = nullptr;
    std::map<std::string, Value, NameLess> vars;
    std::map<std::string, Value, NameLess> defaults;
    Outcome out;

    Value Eval(const Node& n);
    Value Statement(const Node& n);
    Value GetName(const std::string& name);
};

Value TypeError(const char* expected);
Value TooBig();
/* The truth of a condition: numbers only; an error value when not a number. */
bool Truth(const Value& v, Value* error);
/* Element i of a list, the last one repeated past the end. */
Value Element(const Value& v, size_t i);
Value Append(const Value& a, const Value& b);  // list concatenation (same kind)
std::string ToUpper(std::string s);
std::string ToLower(std::string s);
Value Binary(Op op, const Value& a, const Value& b);

}  // namespace vadav::formula

#endif
