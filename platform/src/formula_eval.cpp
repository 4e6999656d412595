/* Formula evaluation: values, operators with the language's pairwise and
 * permuted list rules, statements, and the evaluation entry point. */
#include "formula_eval.h"

#include <vadav/env.h>
#include <vadav/formula.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>

namespace vadav::formula {

namespace {

struct BudgetSpent {};

/* Units left to the evaluation running on this thread; null outside one. */
thread_local uint64_t* tlsWorkLeft = nullptr;

/* Gives an evaluation its budget for as long as it runs (evaluations on
 * one thread nest: the outer one's budget comes back after). */
class BudgetScope {
public:
    BudgetScope() : outer_(tlsWorkLeft) { tlsWorkLeft = &left_; }
    ~BudgetScope() { tlsWorkLeft = outer_; }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

private:
    uint64_t left_ = WorkBudget();
    uint64_t* outer_;
};

std::atomic<uint64_t> gWorkBudget{kWorkBudget};

}  // namespace

uint64_t WorkBudget() { return gWorkBudget.load(std::memory_order_relaxed); }

void Spend(uint64_t units) {
    if (!tlsWorkLeft) return;
    if (units > *tlsWorkLeft) {
        *tlsWorkLeft = 0;
        throw BudgetSpent{};
    }
    *tlsWorkLeft -= units;
}

uint64_t SearchWork(size_t textBytes, size_t patternBytes) {
    return 1 + textBytes / 64 + (uint64_t)textBytes * patternBytes / 640;
}

uint64_t Weight(const Value& v) {
    uint64_t bytes = 0;
    for (const auto& t : v.text) bytes += t.size();
    return v.size() + bytes / 64;
}

size_t Value::size() const {
    switch (kind) {
        case Kind::Text:
            return text.size();
        case Kind::Number:
            return num.size();
        case Kind::Time:
            return time.size();
        case Kind::Error:
            return 1;
    }
    return 0;
}

Value Value::Text(std::string s) {
    Value v;
    v.text.push_back(std::move(s));
    return v;
}
Value Value::Texts(std::vector<std::string> t) {
    Value v;
    v.text = std::move(t);
    if (v.text.empty()) v.text.emplace_back();
    return v;
}
Value Value::Num(double d) {
    Value v;
    v.kind = Kind::Number;
    v.num.push_back(d);
    return v;
}
Value Value::Nums(std::vector<double> n) {
    Value v;
    v.kind = Kind::Number;
    v.num = std::move(n);
    if (v.num.empty()) return Value::Text("");
    return v;
}
Value Value::Time(TIMEDATE t) {
    Value v;
    v.kind = Kind::Time;
    v.time.push_back(t);
    return v;
}
Value Value::Times(std::vector<TIMEDATE> t) {
    Value v;
    v.kind = Kind::Time;
    v.time = std::move(t);
    if (v.time.empty()) return Value::Text("");
    return v;
}
Value Value::Err(STATUS s, std::string msg) {
    Value v;
    v.kind = Kind::Error;
    v.error = s;
    v.message = std::move(msg);
    return v;
}

bool NameLess::operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = std::tolower((unsigned char)a[i]), y = std::tolower((unsigned char)b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

bool MapDocument::ReadItem(const std::string& name, Value& out) {
    auto it = items.find(name);
    if (it == items.end()) return false;
    out = it->second;
    return true;
}
bool MapDocument::HasItem(const std::string& name) { return items.count(name) != 0; }
STATUS MapDocument::WriteItem(const std::string& name, const Value& v) {
    items[name] = v;
    return 0;
}
STATUS MapDocument::RemoveItem(const std::string& name) {
    items.erase(name);
    return 0;
}

Value TypeError(const char* expected) {
    return Value::Err(ERR_FORMULA_DATATYPE, std::string("Incorrect data type for operator or @Function: ") +
                                                expected + " expected");
}

Value TooBig() { return Value::Err(ERR_FORMULA_TOO_BIG, "Result too large"); }

bool Truth(const Value& v, Value* error) {
    if (v.kind == Kind::Number) {
        for (double d : v.num)
            if (d != 0) return true;
        return false;
    }
    if (error) *error = v.kind == Kind::Error ? v : TypeError("Number");
    return false;
}

Value Element(const Value& v, size_t i) {
    switch (v.kind) {
        case Kind::Text:
            return Value::Text(v.text[std::min(i, v.text.size() - 1)]);
        case Kind::Number:
            return Value::Num(v.num[std::min(i, v.num.size() - 1)]);
        case Kind::Time:
            return Value::Time(v.time[std::min(i, v.time.size() - 1)]);
        case Kind::Error:
            return v;
    }
    return v;
}

Value Append(const Value& a, const Value& b) {
    if (a.IsError()) return a;
    if (b.IsError()) return b;
    if (a.kind != b.kind)
        return TypeError(a.kind == Kind::Text ? "Text" : a.kind == Kind::Number ? "Number" : "Time");
    if (a.size() + b.size() > kMaxListEntries) return TooBig();
    Spend(a.size() + b.size());
    if (a.kind == Kind::Text) {
        size_t bytes = 0;
        for (const auto& t : a.text) bytes += t.size();
        for (const auto& t : b.text) bytes += t.size();
        if (bytes > kMaxValueBytes) return TooBig();
    }
    Value r = a;
    r.text.insert(r.text.end(), b.text.begin(), b.text.end());
    r.num.insert(r.num.end(), b.num.begin(), b.num.end());
    r.time.insert(r.time.end(), b.time.begin(), b.time.end());
    return r;
}

std::string ToUpper(std::string s) {
    for (auto& c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}
std::string ToLower(std::string s) {
    for (auto& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

namespace {

Op Unpermuted(Op op) {
    switch (op) {
        case Op::PAdd:
            return Op::Add;
        case Op::PSub:
            return Op::Sub;
        case Op::PMul:
            return Op::Mul;
        case Op::PDiv:
            return Op::Div;
        case Op::PEq:
            return Op::Eq;
        case Op::PNe:
            return Op::Ne;
        case Op::PLt:
            return Op::Lt;
        case Op::PGt:
            return Op::Gt;
        case Op::PLe:
            return Op::Le;
        case Op::PGe:
            return Op::Ge;
        default:
            return Op::None;
    }
}

bool IsComparison(Op op) {
    return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Gt || op == Op::Le || op == Op::Ge;
}

/* One pair of scalars; appends the result element to r (r's kind set by the first call). */
bool ScalarArith(Op op, const Value& a, size_t i, const Value& b, size_t j, Value& r, Value& err) {
    if (a.kind == Kind::Number && b.kind == Kind::Number) {
        double x = a.num[i], y = b.num[j], z = 0;
        switch (op) {
            case Op::Add:
                z = x + y;
                break;
            case Op::Sub:
                z = x - y;
                break;
            case Op::Mul:
                z = x * y;
                break;
            case Op::Div:
                if (y == 0) {
                    err = Value::Err(ERR_FORMULA_DIVIDE, "Division by zero");
                    return false;
                }
                z = x / y;
                break;
            default:
                break;
        }
        r.kind = Kind::Number;
        r.num.push_back(z);
        return true;
    }
    if (a.kind == Kind::Text && b.kind == Kind::Text && op == Op::Add) {
        if (a.text[i].size() + b.text[j].size() > kMaxTextBytes) {
            err = TooBig();
            return false;
        }
        r.kind = Kind::Text;
        r.text.push_back(a.text[i] + b.text[j]);
        return true;
    }
    if (a.kind == Kind::Time && b.kind == Kind::Number && (op == Op::Add || op == Op::Sub)) {
        double s = TimeSeconds(a.time[i]) + (op == Op::Add ? b.num[j] : -b.num[j]);
        if (!SecondsInRange(s)) {
            err = Value::Err(ERR_FORMULA_BAD_ARGUMENT, "Date out of range");
            return false;
        }
        r.kind = Kind::Time;
        r.time.push_back(TimeFromSeconds(s, !HasTime(a.time[i]), a.time[i].Innards[1]));
        return true;
    }
    if (a.kind == Kind::Number && b.kind == Kind::Time && op == Op::Add) {
        double s = TimeSeconds(b.time[j]) + a.num[i];
        if (!SecondsInRange(s)) {
            err = Value::Err(ERR_FORMULA_BAD_ARGUMENT, "Date out of range");
            return false;
        }
        r.kind = Kind::Time;
        r.time.push_back(TimeFromSeconds(s, !HasTime(b.time[j]), b.time[j].Innards[1]));
        return true;
    }
    if (a.kind == Kind::Time && b.kind == Kind::Time && op == Op::Sub) {
        r.kind = Kind::Number;
        r.num.push_back(std::round((TimeSeconds(a.time[i]) - TimeSeconds(b.time[j])) * 100) / 100);
        return true;
    }
    if (op == Op::Add && (a.kind == Kind::Text || b.kind == Kind::Text))
        err = TypeError("Text");
    else
        err = TypeError(a.kind == Kind::Time ? "Time" : "Number");
    return false;
}

/* Compares two scalars: -1, 0, 1; false for kinds that do not compare. */
bool ScalarCompare(const Value& a, size_t i, const Value& b, size_t j, int* cmp) {
    if (a.kind != b.kind) return false;
    Spend(1);
    switch (a.kind) {
        case Kind::Number:
            *cmp = a.num[i] < b.num[j] ? -1 : a.num[i] > b.num[j] ? 1 : 0;
            return true;
        case Kind::Time: {
            double x = TimeSeconds(a.time[i]), y = TimeSeconds(b.time[j]);
            *cmp = x < y ? -1 : x > y ? 1 : 0;
            return true;
        }
        case Kind::Text:
            *cmp = CollateText(a.text[i], b.text[j], false);
            return true;
        default:
            return false;
    }
}

bool CompareHolds(Op op, int c) {
    switch (op) {
        case Op::Eq:
            return c == 0;
        case Op::Ne:
            return c != 0;
        case Op::Lt:
            return c < 0;
        case Op::Gt:
            return c > 0;
        case Op::Le:
            return c <= 0;
        case Op::Ge:
            return c >= 0;
        default:
            return false;
    }
}

}  // namespace

Value Binary(Op op, const Value& a, const Value& b) {
    if (a.IsError()) return a;
    if (b.IsError()) return b;
    if (op == Op::Concat) return Append(a, b);
    if (op == Op::And || op == Op::Or) {
        Value err;
        bool x = Truth(a, &err);
        if (err.IsError()) return err;
        bool y = Truth(b, &err);
        if (err.IsError()) return err;
        return Value::Bool(op == Op::And ? (x && y) : (x || y));
    }
    bool permuted = Unpermuted(op) != Op::None;
    Op base = permuted ? Unpermuted(op) : op;
    size_t na = a.size(), nb = b.size();
    if (IsComparison(base)) {
        if (a.kind != b.kind)
            return TypeError(a.kind == Kind::Text ? "Text" : a.kind == Kind::Number ? "Number" : "Time");
        bool any = false;
        if (permuted) {
            if (na * nb > kMaxListEntries) return TooBig();
            for (size_t i = 0; i < na && !any; ++i)
                for (size_t j = 0; j < nb && !any; ++j) {
                    int c = 0;
                    ScalarCompare(a, i, b, j, &c);
                    any = CompareHolds(base, c);
                }
        } else {
            size_t n = std::max(na, nb);
            for (size_t k = 0; k < n && !any; ++k) {
                int c = 0;
                ScalarCompare(a, std::min(k, na - 1), b, std::min(k, nb - 1), &c);
                any = CompareHolds(base, c);
            }
        }
        return Value::Bool(any);
    }
    Value r, err;
    r.text.clear();
    size_t bytes = 0;
    auto add = [&](size_t i, size_t j) {
        if (!ScalarArith(base, a, i, b, j, r, err)) return false;
        if (r.kind == Kind::Text && (bytes += r.text.back().size()) > kMaxValueBytes) {
            err = TooBig();
            return false;
        }
        return true;
    };
    if (permuted) {
        if (na * nb > kMaxListEntries) return TooBig();
        for (size_t i = 0; i < na; ++i)
            for (size_t j = 0; j < nb; ++j)
                if (!add(i, j)) return err;
    } else {
        size_t n = std::max(na, nb);
        for (size_t k = 0; k < n; ++k)
            if (!add(std::min(k, na - 1), std::min(k, nb - 1))) return err;
    }
    return r;
}

Value Evaluator::GetName(const std::string& name) {
    auto it = vars.find(name);
    if (it != vars.end()) return it->second;
    Value v;
    if (doc && doc->ReadItem(name, v)) return v;
    auto d = defaults.find(name);
    if (d != defaults.end()) return d->second;
    return Value::Text("");
}

Value Evaluator::Eval(const Node& n) {
    Value v = EvalNode(n);
    Spend(1 + Weight(v));
    return v;
}

Value Evaluator::EvalNode(const Node& n) {
    switch (n.type) {
        case NodeType::Literal:
        case NodeType::Keyword:
            return n.literal;
        case NodeType::Name:
            return GetName(n.name);
        case NodeType::Unary: {
            Value v = Eval(*n.kids[0]);
            if (v.IsError()) return v;
            if (n.op == Op::Pos) {
                if (v.kind != Kind::Number) return TypeError("Number");
                return v;
            }
            if (n.op == Op::Neg) {
                if (v.kind != Kind::Number) return TypeError("Number");
                for (auto& d : v.num) d = -d;
                return v;
            }
            if (v.kind != Kind::Number) return TypeError("Number");
            for (auto& d : v.num) d = d == 0 ? 1 : 0;
            return v;
        }
        case NodeType::Binary: {
            if (n.op == Op::Concat) {
                Value acc = Eval(*n.kids[0]);
                size_t bytes = 0;
                for (const auto& t : acc.text) bytes += t.size();
                for (size_t k = 1; k < n.kids.size() && !acc.IsError(); ++k) {
                    Value b = Eval(*n.kids[k]);
                    if (b.IsError()) return b;
                    if (b.kind != acc.kind) return Append(acc, b);  // the type error
                    if (acc.size() + b.size() > kMaxListEntries) return TooBig();
                    for (auto& t : b.text) {
                        if ((bytes += t.size()) > kMaxValueBytes) return TooBig();
                        acc.text.push_back(std::move(t));
                    }
                    acc.num.insert(acc.num.end(), b.num.begin(), b.num.end());
                    acc.time.insert(acc.time.end(), b.time.begin(), b.time.end());
                }
                return acc;
            }
            Value a = Eval(*n.kids[0]);
            if (a.IsError()) return a;
            Value b = Eval(*n.kids[1]);
            return Binary(n.op, a, b);
        }
        case NodeType::Subscript: {
            Value list = Eval(*n.kids[0]);
            if (list.IsError()) return list;
            Value idx = Eval(*n.kids[1]);
            if (idx.IsError()) return idx;
            if (idx.kind != Kind::Number) return TypeError("Number");
            double d = idx.num[0];
            if (!(d >= 1) || d > (double)list.size())
                return Value::Err(ERR_FORMULA_BAD_ARGUMENT, "List subscript out of bounds");
            return Element(list, (size_t)d - 1);
        }
        case NodeType::Call:
            return CallFunction(*this, n);
        default:
            return Statement(n);
    }
}

Value Evaluator::Statement(const Node& n) {
    switch (n.type) {
        case NodeType::Rem:
            return Value::Text("");
        case NodeType::Select: {
            Value v = Eval(*n.kids[0]);
            Value err;
            bool t = Truth(v, &err);
            if (err.IsError()) {
                out.selected = false;
                return err;
            }
            out.selected = t;
            return v;
        }
        case NodeType::Assign: {
            Value v = Eval(*n.kids[0]);
            if (v.IsError()) return v;
            vars[n.name] = v;
            return v;
        }
        case NodeType::Default: {
            Value v = Eval(*n.kids[0]);
            if (v.IsError()) return v;
            if (!(doc && doc->HasItem(n.name))) defaults[n.name] = v;
            return v;
        }
        case NodeType::Environment:
            return Value::Err(ERR_FORMULA_UNSUPPORTED, "ENVIRONMENT is not available on the server");
        case NodeType::Field: {
            Value v = Eval(*n.kids[0]);
            if (v.IsError()) return v;
            if (!doc) return Value::Err(ERR_FORMULA_CONTEXT, "FIELD needs a document");
            bool deleteField =
                n.kids[0]->type == NodeType::Call && NamesEqual(n.kids[0]->name, "@DeleteField");
            STATUS st = deleteField ? doc->RemoveItem(n.name) : doc->WriteItem(n.name, v);
            if (st) return Value::Err(st, "Cannot write field " + n.name);
            vars.erase(n.name);
            out.modified = true;
            return v;
        }
        default:
            return Eval(n);
    }
}

Outcome Evaluate(const Program& program, Document* doc, const Environment& env) {
    Evaluator ev;
    ev.doc = doc;
    ev.env = &env;
    Value last = Value::Text("");
    BudgetScope budget;
    try {
        for (const auto& st : program.statements) {
            Value v = ev.Statement(*st);
            if (v.IsError()) {
                last = v;
                break;
            }
            if (st->type != NodeType::Rem) last = std::move(v);
        }
    } catch (ReturnSignal& r) {
        last = std::move(r.value);
    } catch (const std::bad_alloc&) {
        last = Value::Err(ERR_MEMORY, "Out of memory");
    } catch (const BudgetSpent&) {
        last = Value::Err(ERR_FORMULA_TOO_COMPLEX, "Formula stopped: too much work");
        AddInLogMessageText("Formula stopped after too much work: %s", ERR_FORMULA_TOO_COMPLEX,
                            program.head.c_str());
    }
    ev.out.result = std::move(last);
    return ev.out;
}

}  // namespace vadav::formula

void VadavSetFormulaWorkBudget(DWORD units) {
    vadav::formula::gWorkBudget.store(units ? units : vadav::formula::kWorkBudget, std::memory_order_relaxed);
}
