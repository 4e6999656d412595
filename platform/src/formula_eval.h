/* The evaluator's state, shared by formula_eval.cpp and the @functions. */
#ifndef VADAV_FORMULA_EVAL_H
#define VADAV_FORMULA_EVAL_H

#include "formula_ast.h"

namespace vadav::formula {

/* Most entries a list may hold, and most bytes of one text. */
constexpr size_t kMaxListEntries = 65535;
constexpr size_t kMaxTextBytes = 65535;
constexpr size_t kMaxValueBytes = 4 * 1024 * 1024;  // all texts of one value together

/* The work one evaluation may do, in units of a list element or 64 bytes
 * of text produced, a pair of elements compared (kCollationWork for a text
 * collation): past it the evaluation ends with ERR_FORMULA_TOO_COMPLEX.
 * Formulas from designs and requests run while every other request waits,
 * so one that would run for minutes must end within a second. */
constexpr uint64_t kWorkBudget = 4000000;
/* The budget in force: kWorkBudget unless a test hook lowered it. */
uint64_t WorkBudget();
constexpr uint64_t kCollationWork = 16;

/* Counts work against the evaluation running on this thread (work done
 * outside an evaluation is not counted); ends it once the budget is spent. */
void Spend(uint64_t units);
/* The units of a value: its elements and its text bytes. */
uint64_t Weight(const Value& v);
/* The units of looking for a pattern in a text (at worst each position
 * compares the whole pattern). */
uint64_t SearchWork(size_t textBytes, size_t patternBytes);

struct ReturnSignal {
    Value value;
};

struct Evaluator {
    Document* doc = nullptr;
    const Environment* env = nullptr;
    std::map<std::string, Value, NameLess> vars;
    std::map<std::string, Value, NameLess> defaults;
    Outcome out;

    /* Evaluates a node, its result counted against the work budget. */
    Value Eval(const Node& n);
    Value EvalNode(const Node& n);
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
