/* Formula language parser: tokens, statements and expressions with the
 * language's operator precedence, into the tree of formula_ast.h. */
#include "formula_ast.h"

#include <vadav/formula.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace vadav::formula {

namespace {

constexpr int kMaxDepth = 200;
constexpr int kMaxHeight = 1000;    // longest operator chain plus nesting
constexpr size_t kHeadLength = 40;  // of the source, in log lines

enum class Tok { End, Number, String, Bracket, Name, AtName, Op, LParen, RParen, Semi, Assign };

struct Token {
    Tok kind = Tok::End;
    std::string text;  // decoded text for strings and brackets, spelling otherwise
    Op op = Op::None;
    size_t offset = 0;
    size_t length = 0;
    double number = 0;
};

struct ParseFailure {
    STATUS status;
    size_t offset;
    size_t length;
    std::string message;
};

bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || std::isdigit(c) || c == '.'; }

class Lexer {
public:
    explicit Lexer(std::string_view src) : s_(src) {}

    /* afterOperand: a '[' then starts a subscript, not a date or keyword. */
    Token Next(bool afterOperand) {
        SkipBlanks();
        Token t;
        t.offset = pos_;
        if (pos_ >= s_.size()) return t;
        unsigned char c = s_[pos_];
        if (c == '"') return String('"', '"');
        if (c == '{') return String('{', '}');
        if (std::isdigit(c) ||
            (c == '.' && pos_ + 1 < s_.size() && std::isdigit((unsigned char)s_[pos_ + 1])))
            return Number();
        if (c == '@') {
            size_t p = pos_ + 1;
            while (p < s_.size() && (std::isalnum((unsigned char)s_[p]) || s_[p] == '_')) ++p;
            if (p == pos_ + 1) Fail(ERR_FORMULA_SYNTAX, pos_, 1, "Missing @function name");
            t.kind = Tok::AtName;
            t.text = std::string(s_.substr(pos_ + 1, p - pos_ - 1));
            t.length = p - pos_;
            pos_ = p;
            return t;
        }
        if (IsNameStart(c)) {
            size_t p = pos_;
            while (p < s_.size() && IsNameChar((unsigned char)s_[p])) ++p;
            t.kind = Tok::Name;
            t.text = std::string(s_.substr(pos_, p - pos_));
            t.length = p - pos_;
            pos_ = p;
            return t;
        }
        if (c == '[' && !afterOperand) {
            size_t close = s_.find(']', pos_ + 1);
            if (close == std::string_view::npos)
                Fail(ERR_FORMULA_UNTERMINATED, pos_, s_.size() - pos_, "Missing ']'");
            t.kind = Tok::Bracket;
            t.text = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
            t.length = close + 1 - pos_;
            pos_ = close + 1;
            return t;
        }
        auto single = [&](Tok k, size_t n) {
            t.kind = k;
            t.text = std::string(s_.substr(pos_, n));
            t.length = n;
            pos_ += n;
            return t;
        };
        if (c == '(') return single(Tok::LParen, 1);
        if (c == ')') return single(Tok::RParen, 1);
        if (c == ';') return single(Tok::Semi, 1);
        if (c == '[') return single(Tok::Op, 1);  // subscript open
        if (c == ']') return single(Tok::Op, 1);
        if (s_.substr(pos_, 2) == ":=") return single(Tok::Assign, 2);
        static const struct {
            const char* text;
            Op op;
        } ops[] = {
            {"*<>", Op::PNe}, {"*!=", Op::PNe}, {"*<=", Op::PLe}, {"*>=", Op::PGe}, {"*+", Op::PAdd},
            {"*-", Op::PSub}, {"**", Op::PMul}, {"*/", Op::PDiv}, {"*=", Op::PEq},  {"*<", Op::PLt},
            {"*>", Op::PGt},  {"<>", Op::Ne},   {"!=", Op::Ne},   {"=!", Op::Ne},   {"><", Op::Ne},
            {"<=", Op::Le},   {">=", Op::Ge},   {"=<", Op::Le},   {"=>", Op::Ge},   {":", Op::Concat},
            {"+", Op::Add},   {"-", Op::Sub},   {"*", Op::Mul},   {"/", Op::Div},   {"=", Op::Eq},
            {"<", Op::Lt},    {">", Op::Gt},    {"!", Op::Not},   {"&", Op::And},   {"|", Op::Or},
        };
        for (const auto& o : ops) {
            size_t n = std::strlen(o.text);
            if (s_.substr(pos_, n) == o.text) {
                single(Tok::Op, n);
                t.op = o.op;
                return t;
            }
        }
        Fail(ERR_FORMULA_SYNTAX, pos_, 1, "Invalid character");
        return t;
    }

    [[noreturn]] static void Fail(STATUS st, size_t off, size_t len, std::string msg) {
        throw ParseFailure{st, off, len, std::move(msg)};
    }

private:
    void SkipBlanks() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }

    Token String(char open, char close) {
        Token t;
        t.kind = Tok::String;
        t.offset = pos_;
        size_t p = pos_ + 1;
        std::string out;
        while (true) {
            if (p >= s_.size()) Fail(ERR_FORMULA_UNTERMINATED, pos_, s_.size() - pos_, "Missing close quote");
            char c = s_[p];
            if (c == close) break;
            if (c == '\\' && open == '"' && p + 1 < s_.size()) {
                out += s_[p + 1];
                p += 2;
                continue;
            }
            out += c;
            ++p;
        }
        (void)open;
        t.text = std::move(out);
        t.length = p + 1 - pos_;
        pos_ = p + 1;
        return t;
    }

    Token Number() {
        Token t;
        t.kind = Tok::Number;
        t.offset = pos_;
        size_t p = pos_;
        while (p < s_.size() && std::isdigit((unsigned char)s_[p])) ++p;
        if (p < s_.size() && s_[p] == '.') {
            ++p;
            while (p < s_.size() && std::isdigit((unsigned char)s_[p])) ++p;
        }
        if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
            size_t q = p + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            if (q < s_.size() && std::isdigit((unsigned char)s_[q])) {
                while (q < s_.size() && std::isdigit((unsigned char)s_[q])) ++q;
                p = q;
            }
        }
        t.text = std::string(s_.substr(pos_, p - pos_));
        t.number = std::strtod(t.text.c_str(), nullptr);
        t.length = p - pos_;
        pos_ = p;
        return t;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

bool KeywordIs(const Token& t, const char* word) { return t.kind == Tok::Name && NamesEqual(t.text, word); }

class Parser {
public:
    explicit Parser(std::string_view src) : lex_(src) { Advance(false); }

    void ParseProgram(Program& prog) {
        while (true) {
            while (cur_.kind == Tok::Semi) Advance(false);
            if (cur_.kind == Tok::End) break;
            prog.statements.push_back(Statement(prog, true));
            if (cur_.kind == Tok::Semi) continue;
            if (cur_.kind != Tok::End) Unexpected();
        }
    }

private:
    void Advance(bool afterOperand) {
        prevEnd_ = cur_.offset + cur_.length;
        cur_ = lex_.Next(afterOperand);
    }
    [[noreturn]] void Unexpected() {
        if (cur_.kind == Tok::End)
            Lexer::Fail(ERR_FORMULA_SYNTAX, cur_.offset, 0, "Unexpected end of formula");
        Lexer::Fail(ERR_FORMULA_SYNTAX, cur_.offset, cur_.length, "Unexpected: " + cur_.text);
    }
    void Expect(Tok k, const char* what) {
        if (cur_.kind != k) {
            if (cur_.kind == Tok::End)
                Lexer::Fail(ERR_FORMULA_SYNTAX, cur_.offset, 0, std::string("Missing ") + what);
            Lexer::Fail(ERR_FORMULA_SYNTAX, cur_.offset, cur_.length, std::string("Expected ") + what);
        }
    }
    struct DepthGuard {
        explicit DepthGuard(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxDepth)
                Lexer::Fail(ERR_FORMULA_TOO_COMPLEX, p_.cur_.offset, p_.cur_.length,
                            "Formula nested too deeply");
        }
        ~DepthGuard() { --p_.depth_; }
        Parser& p_;
    };

    NodePtr MakeNode(NodeType type, size_t offset) {
        auto n = std::make_unique<Node>();
        n->type = type;
        n->offset = offset;
        return n;
    }

    /* Sets the subtree height from the children; refuses trees too tall to evaluate. */
    NodePtr Finish(NodePtr n) {
        int h = 0;
        for (const auto& k : n->kids) h = std::max(h, k->height);
        n->height = h + 1;
        if (n->height > kMaxHeight) Lexer::Fail(ERR_FORMULA_TOO_COMPLEX, n->offset, 1, "Formula too complex");
        return n;
    }

    /* A statement, or (topLevel false) an argument that may be an assignment. */
    NodePtr Statement(Program& prog, bool topLevel) {
        DepthGuard guard(*this);
        size_t start = cur_.offset;
        if (topLevel && KeywordIs(cur_, "REM")) {
            Advance(false);
            auto n = MakeNode(NodeType::Rem, start);
            if (cur_.kind != Tok::Semi && cur_.kind != Tok::End) n->kids.push_back(Expression());
            return Finish(std::move(n));
        }
        if (topLevel && KeywordIs(cur_, "SELECT")) {
            Advance(false);
            auto n = MakeNode(NodeType::Select, start);
            n->kids.push_back(Expression());
            prog.hasSelect = true;
            return Finish(std::move(n));
        }
        NodeType assignType = NodeType::Assign;
        if (KeywordIs(cur_, "FIELD"))
            assignType = NodeType::Field;
        else if (KeywordIs(cur_, "DEFAULT"))
            assignType = NodeType::Default;
        else if (KeywordIs(cur_, "ENVIRONMENT"))
            assignType = NodeType::Environment;
        if (assignType != NodeType::Assign) {
            Advance(false);
            Expect(Tok::Name, "a field name");
            std::string name = cur_.text;
            Advance(true);
            Expect(Tok::Assign, "':='");
            Advance(false);
            auto n = MakeNode(assignType, start);
            n->name = name;
            n->kids.push_back(Expression());
            return Finish(std::move(n));
        }
        if (cur_.kind == Tok::Name) {
            // Look ahead for ':=' without consuming the name as an operand.
            Lexer saved = lex_;
            Token savedTok = cur_;
            size_t savedPrev = prevEnd_;
            std::string name = cur_.text;
            Advance(true);
            if (cur_.kind == Tok::Assign) {
                Advance(false);
                auto n = MakeNode(NodeType::Assign, start);
                n->name = name;
                n->kids.push_back(Expression());
                return Finish(std::move(n));
            }
            lex_ = saved;
            cur_ = savedTok;
            prevEnd_ = savedPrev;
        }
        return Expression();
    }

    NodePtr Expression() { return Logical(); }

    /* One left-associative level: operands from `operand`, joined by the
     * operators `takes` accepts. */
    template <class Takes>
    NodePtr LeftAssociative(NodePtr (Parser::*operand)(), Takes takes) {
        NodePtr left = (this->*operand)();
        while (cur_.kind == Tok::Op && takes(cur_.op)) {
            Op op = cur_.op;
            size_t off = cur_.offset;
            Advance(false);
            NodePtr right = (this->*operand)();
            left = Binary(op, std::move(left), std::move(right), off);
        }
        return left;
    }

    NodePtr Logical() {
        DepthGuard guard(*this);
        return LeftAssociative(&Parser::NotExpr, [](Op op) { return op == Op::And || op == Op::Or; });
    }

    NodePtr NotExpr() {
        DepthGuard guard(*this);
        if (cur_.kind == Tok::Op && cur_.op == Op::Not) {
            size_t off = cur_.offset;
            Advance(false);
            return Unary(Op::Not, NotExpr(), off);
        }
        return Comparison();
    }

    static bool IsComparison(Op op) {
        switch (op) {
            case Op::Eq:
            case Op::Ne:
            case Op::Lt:
            case Op::Gt:
            case Op::Le:
            case Op::Ge:
            case Op::PEq:
            case Op::PNe:
            case Op::PLt:
            case Op::PGt:
            case Op::PLe:
            case Op::PGe:
                return true;
            default:
                return false;
        }
    }

    NodePtr Comparison() { return LeftAssociative(&Parser::Additive, IsComparison); }

    NodePtr Additive() {
        return LeftAssociative(&Parser::Multiplicative, [](Op op) {
            return op == Op::Add || op == Op::Sub || op == Op::PAdd || op == Op::PSub;
        });
    }

    NodePtr Multiplicative() {
        return LeftAssociative(&Parser::UnaryExpr, [](Op op) {
            return op == Op::Mul || op == Op::Div || op == Op::PMul || op == Op::PDiv;
        });
    }

    NodePtr UnaryExpr() {
        DepthGuard guard(*this);
        if (cur_.kind == Tok::Op && (cur_.op == Op::Sub || cur_.op == Op::Add || cur_.op == Op::Not)) {
            Op op = cur_.op == Op::Sub ? Op::Neg : cur_.op == Op::Add ? Op::Pos : Op::Not;
            size_t off = cur_.offset;
            Advance(false);
            return Unary(op, UnaryExpr(), off);
        }
        return ListExpr();
    }

    /* a : b : c is one node with every element as a child (no deep chain). */
    NodePtr ListExpr() {
        NodePtr first = Postfix();
        if (!(cur_.kind == Tok::Op && cur_.op == Op::Concat)) return first;
        auto list = MakeNode(NodeType::Binary, cur_.offset);
        list->op = Op::Concat;
        list->kids.push_back(std::move(first));
        while (cur_.kind == Tok::Op && cur_.op == Op::Concat) {
            Advance(false);
            NodePtr right;
            if (cur_.kind == Tok::Op && (cur_.op == Op::Sub || cur_.op == Op::Add)) {
                // "1 : -2": a sign directly after ':' belongs to the element
                Op op = cur_.op == Op::Sub ? Op::Neg : Op::Pos;
                size_t soff = cur_.offset;
                Advance(false);
                right = Unary(op, Postfix(), soff);
            } else {
                right = Postfix();
            }
            list->kids.push_back(std::move(right));
        }
        return Finish(std::move(list));
    }

    NodePtr Postfix() {
        NodePtr base = Primary();
        while (cur_.kind == Tok::Op && cur_.text == "[") {
            size_t off = cur_.offset;
            Advance(false);
            auto n = MakeNode(NodeType::Subscript, off);
            n->kids.push_back(std::move(base));
            n->kids.push_back(Expression());
            if (!(cur_.kind == Tok::Op && cur_.text == "]"))
                Lexer::Fail(ERR_FORMULA_SYNTAX, cur_.offset, cur_.length, "Expected ']'");
            Advance(true);
            base = Finish(std::move(n));
        }
        return base;
    }

    NodePtr Primary() {
        DepthGuard guard(*this);
        size_t off = cur_.offset;
        switch (cur_.kind) {
            case Tok::Number: {
                auto n = MakeNode(NodeType::Literal, off);
                n->literal = Value::Num(cur_.number);
                Advance(true);
                return n;
            }
            case Tok::String: {
                auto n = MakeNode(NodeType::Literal, off);
                n->literal = Value::Text(cur_.text);
                Advance(true);
                return n;
            }
            case Tok::Bracket: {
                TIMEDATE td;
                std::string inner = cur_.text;
                // trim
                size_t a = inner.find_first_not_of(' '), b = inner.find_last_not_of(' ');
                inner = a == std::string::npos ? std::string() : inner.substr(a, b - a + 1);
                auto n = MakeNode(NodeType::Literal, off);
                if (!inner.empty() && (std::isdigit((unsigned char)inner[0]))) {
                    if (!ParseTimeText(inner, &td))
                        Lexer::Fail(ERR_FORMULA_SYNTAX, cur_.offset, cur_.length,
                                    "Invalid date/time: " + inner);
                    n->literal = Value::Time(td);
                } else if (!inner.empty()) {
                    n->type = NodeType::Keyword;
                    n->literal = Value::Text(inner);
                } else {
                    Lexer::Fail(ERR_FORMULA_SYNTAX, cur_.offset, cur_.length, "Empty brackets");
                }
                Advance(true);
                return n;
            }
            case Tok::Name: {
                if (KeywordIs(cur_, "SELECT") || KeywordIs(cur_, "FIELD") || KeywordIs(cur_, "REM") ||
                    KeywordIs(cur_, "DEFAULT") || KeywordIs(cur_, "ENVIRONMENT"))
                    Lexer::Fail(ERR_FORMULA_SYNTAX, cur_.offset, cur_.length,
                                "Keyword not allowed here: " + cur_.text);
                auto n = MakeNode(NodeType::Name, off);
                n->name = cur_.text;
                Advance(true);
                return n;
            }
            case Tok::AtName: {
                int index = FindFunction(cur_.text);
                if (index < 0)
                    Lexer::Fail(ERR_FORMULA_UNKNOWN_FUNCTION, cur_.offset, cur_.length,
                                "Unknown @function: @" + cur_.text);
                const FunctionInfo& info = FunctionAt(index);
                auto n = MakeNode(NodeType::Call, off);
                n->name = std::string("@") + info.name;
                n->function = index;
                size_t nameOff = cur_.offset, nameLen = cur_.length;
                Advance(true);
                if (cur_.kind == Tok::LParen) {
                    Advance(false);
                    if (cur_.kind != Tok::RParen) {
                        while (true) {
                            n->kids.push_back(Statement(dummy_, false));
                            if (cur_.kind == Tok::Semi) {
                                Advance(false);
                                continue;
                            }
                            break;
                        }
                    }
                    Expect(Tok::RParen, "')'");
                    Advance(true);
                }
                int argc = (int)n->kids.size();
                if (argc < info.minArgs || (info.maxArgs >= 0 && argc > info.maxArgs))
                    Lexer::Fail(ERR_FORMULA_ARGCOUNT, nameOff, nameLen,
                                std::string("Incorrect number of arguments for @") + info.name);
                return Finish(std::move(n));
            }
            case Tok::LParen: {
                Advance(false);
                NodePtr inner = Expression();
                Expect(Tok::RParen, "')'");
                Advance(true);
                return inner;
            }
            default:
                Unexpected();
        }
    }

    NodePtr Unary(Op op, NodePtr operand, size_t off) {
        auto n = MakeNode(NodeType::Unary, off);
        n->op = op;
        n->kids.push_back(std::move(operand));
        return Finish(std::move(n));
    }

    NodePtr Binary(Op op, NodePtr l, NodePtr r, size_t off) {
        auto n = MakeNode(NodeType::Binary, off);
        n->op = op;
        n->kids.push_back(std::move(l));
        n->kids.push_back(std::move(r));
        return Finish(std::move(n));
    }

    Lexer lex_;
    Token cur_;
    size_t prevEnd_ = 0;
    int depth_ = 0;
    Program dummy_;
};

}  // namespace

Program::Program() = default;
Program::~Program() = default;
Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;

bool Compile(std::string_view source, Program& out, CompileError& err) {
    out = Program();
    try {
        Parser p(source);
        p.ParseProgram(out);
        // One line of the log: control characters become blanks.
        out.head.assign(source.substr(0, kHeadLength));
        for (char& c : out.head)
            if ((unsigned char)c < 0x20) c = ' ';
        if (source.size() > kHeadLength) out.head += "...";
        return true;
    } catch (const ParseFailure& f) {
        err.status = f.status;
        size_t off = f.offset > source.size() ? source.size() : f.offset;
        err.offset = (WORD)(off > 0xFFFF ? 0xFFFF : off);
        err.length = (WORD)(f.length > 0xFFFF ? 0xFFFF : f.length);
        WORD line = 1, col = 1;
        for (size_t i = 0; i < off; ++i) {
            if (source[i] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        err.line = line;
        err.column = col;
        err.message = f.message;
        out = Program();
        return false;
    } catch (const std::bad_alloc&) {
        err.status = ERR_MEMORY;
        err.message = "Out of memory";
        out = Program();
        return false;
    }
}

}  // namespace vadav::formula
