/* The parsed form of a formula: a tree of nodes per statement, shared by the
 * parser (formula_parse.cpp) and the evaluator (formula_eval.cpp). */
#ifndef VADAV_FORMULA_AST_H
#define VADAV_FORMULA_AST_H

#include "formula_engine.h"

namespace vadav::formula {

enum class Op {
    None,
    Concat,  // ':'
    Neg,
    Pos,
    Not,
    Add,
    Sub,
    Mul,
    Div,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    PAdd,
    PSub,
    PMul,
    PDiv,  // permuted *+ *- ** */
    PEq,
    PNe,
    PLt,
    PGt,
    PLe,
    PGe,
    And,
    Or,
};

enum class NodeType {
    Literal,      // value
    Keyword,      // [Name] outside a date: an @function keyword, text value
    Name,         // item or variable reference
    Unary,        // op, kids[0]
    Binary,       // op, kids[0], kids[1]
    Subscript,    // kids[0][kids[1]]
    Call,         // name (with '@'), function index, kids = arguments
    Assign,       // name := kids[0] (temporary variable)
    Field,        // FIELD name := kids[0]
    Default,      // DEFAULT name := kids[0]
    Environment,  // ENVIRONMENT name := kids[0] (not available: an error when run)
    Select,       // SELECT kids[0]
    Rem,          // REM kids[0]: nothing
};

struct Node {
    NodeType type = NodeType::Literal;
    Op op = Op::None;
    std::string name;
    int function = -1;
    Value literal;
    std::vector<NodePtr> kids;
    size_t offset = 0;
    int height = 1;  // of the subtree; bounded so that evaluation cannot overflow the stack
};

/* The @function table: names, argument counts and whether the stand-in runs it. */
struct FunctionInfo {
    const char* name;  // without '@', as written in the docs
    int minArgs;
    int maxArgs;     // -1: any number
    bool available;  // false: compiles, but evaluation reports ERR_FORMULA_UNSUPPORTED
};
int FindFunction(std::string_view nameWithoutAt);
const FunctionInfo& FunctionAt(int index);

struct Evaluator;
Value CallFunction(Evaluator& ev, const Node& call);

}  // namespace vadav::formula

#endif
