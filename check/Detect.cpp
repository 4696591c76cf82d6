#include "check/Detect.h"

#include <cwctype>

#include "check/Platform.h"
#include "base/SProc.h"

namespace detect {

struct Node {
    enum Kind { Number, String, Ext, Size, Force, Multimedia, Byte, Find, FindI, Not, Compare, And, Or } kind;
    int64_t number = 0;  // Number, Byte (the offset)
    std::wstring text;   // String, Find, FindI; Compare: the operator
    std::shared_ptr<const Node> left, right;
};

namespace {

using NodePtr = std::shared_ptr<const Node>;

struct Value {
    bool isString = false;
    int64_t number = 0;
    std::wstring text;
    bool Truth() const { return isString ? !text.empty() : number != 0; }
};

struct SyntaxError {
    size_t at;  // 0-based
    std::wstring what;
};

bool IsName(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

class Parser {
  public:
    explicit Parser(const std::wstring& s) : s_(s) {}

    NodePtr Whole() {
        NodePtr root = Or();
        Skip();
        if (at_ < s_.size()) Fail(at_, L"unexpected " + Shown(at_) + L" after a complete expression");
        return root;
    }

  private:
    [[noreturn]] void Fail(size_t at, const std::wstring& what) { throw SyntaxError{at, what}; }

    std::wstring Shown(size_t at) const {
        if (at >= s_.size()) return L"end";
        size_t n = 1;
        if (IsName(s_[at]))
            while (at + n < s_.size() && IsName(s_[at + n])) ++n;
        return L"\"" + s_.substr(at, n) + L"\"";
    }

    void Skip() {
        while (at_ < s_.size() && (s_[at_] == L' ' || s_[at_] == L'\t' || s_[at_] == L'\r' || s_[at_] == L'\n'))
            ++at_;
    }
    bool Take(wchar_t c) {
        Skip();
        if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
        return false;
    }
    void Expect(wchar_t c, const wchar_t* where) {
        if (!Take(c)) Fail(at_, std::wstring(L"expected \"") + c + L"\" " + where + L", found " + Shown(at_));
    }

    static NodePtr Make(Node n) { return std::make_shared<const Node>(std::move(n)); }

    NodePtr Or() {
        NodePtr left = And();
        while (Take(L'|')) left = Make({Node::Or, 0, {}, left, And()});
        return left;
    }
    NodePtr And() {
        NodePtr left = Compare();
        while (Take(L'&')) left = Make({Node::And, 0, {}, left, Compare()});
        return left;
    }
    NodePtr Compare() {
        NodePtr left = Operand();
        for (;;) {
            Skip();
            std::wstring op;
            if (at_ < s_.size() && (s_[at_] == L'=' || s_[at_] == L'<' || s_[at_] == L'>')) {
                op = s_.substr(at_, 1);
            } else if (at_ + 1 < s_.size() && s_[at_] == L'!' && s_[at_ + 1] == L'=') {
                op = L"!=";
            } else {
                return left;
            }
            const size_t opAt = at_;
            at_ += op.size();
            Skip();
            if (at_ < s_.size() && (s_[at_] == L'=' || s_[at_] == L'<' || s_[at_] == L'>'))
                Fail(opAt, L"\"" + op + s_.substr(at_, 1) + L"\" is no operator (only = != < >)");
            left = Make({Node::Compare, 0, op, left, Operand()});
        }
    }
    std::wstring StringLiteral() {
        Skip();
        const size_t start = at_;
        if (at_ >= s_.size() || s_[at_] != L'"') Fail(at_, L"expected a quoted string, found " + Shown(at_));
        const size_t end = s_.find(L'"', at_ + 1);
        if (end == std::wstring::npos) Fail(start, L"the string is not closed");
        at_ = end + 1;
        return s_.substr(start + 1, end - start - 1);
    }
    int64_t NumberLiteral() {
        const size_t start = at_;
        int64_t v = 0;
        while (at_ < s_.size() && IsDigit(s_[at_])) {
            if (v > (INT64_MAX - 9) / 10) Fail(start, L"the number is too large");
            v = v * 10 + (s_[at_++] - L'0');
        }
        return v;
    }
    NodePtr Operand() {
        Skip();
        if (at_ >= s_.size()) Fail(at_, L"an operand is missing at the end");
        const size_t start = at_;
        const wchar_t c = s_[at_];
        if (c == L'(') {
            ++at_;
            NodePtr inner = Or();
            Expect(L')', L"to close the \"(\"");
            return inner;
        }
        if (c == L'!') {
            ++at_;
            if (!Take(L'(')) Fail(start, L"\"!\" needs braces: !( )");
            NodePtr inner = Or();
            Expect(L')', L"to close the \"!(\"");
            return Make({Node::Not, 0, {}, inner, nullptr});
        }
        if (c == L'"') return Make({Node::String, 0, StringLiteral(), nullptr, nullptr});
        if (IsDigit(c)) return Make({Node::Number, NumberLiteral(), {}, nullptr, nullptr});
        if (c == L'[') {
            ++at_;
            Skip();
            if (at_ >= s_.size() || !IsDigit(s_[at_])) Fail(at_, L"\"[\" takes a byte offset: [0] to [8191]");
            const size_t numberAt = at_;
            const int64_t offset = NumberLiteral();
            if (offset >= static_cast<int64_t>(HeadBytes))
                Fail(numberAt, L"[" + std::to_wstring(offset) + L"] lies past the first 8192 bytes");
            Expect(L']', L"after the byte offset");
            return Make({Node::Byte, offset, {}, nullptr, nullptr});
        }
        if (IsName(c)) {
            size_t end = at_;
            while (end < s_.size() && (IsName(s_[end]) || IsDigit(s_[end]))) ++end;
            std::wstring name = s_.substr(at_, end - at_);
            for (wchar_t& ch : name) ch = static_cast<wchar_t>(std::towupper(ch));
            at_ = end;
            if (name == L"EXT") return Make({Node::Ext, 0, {}, nullptr, nullptr});
            if (name == L"SIZE") return Make({Node::Size, 0, {}, nullptr, nullptr});
            if (name == L"FORCE") return Make({Node::Force, 0, {}, nullptr, nullptr});
            if (name == L"MULTIMEDIA") return Make({Node::Multimedia, 0, {}, nullptr, nullptr});
            if (name == L"FIND" || name == L"FINDI") {
                Expect(L'(', (L"after " + name).c_str());
                std::wstring text = StringLiteral();
                Expect(L')', (L"to close " + name + L"(").c_str());
                return Make({name == L"FIND" ? Node::Find : Node::FindI, 0, std::move(text), nullptr, nullptr});
            }
            Fail(start, L"unknown name \"" + s_.substr(start, end - start) + L"\"");
        }
        Fail(start, L"unexpected " + Shown(start));
    }

    const std::wstring& s_;
    size_t at_ = 0;
};

// `?` one character, `*` any number of them; letters compared in upper case.
bool Matches(const std::wstring& text, const std::wstring& pattern) {
    size_t t = 0, p = 0, starP = std::wstring::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
            ++t, ++p;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starT = t;
        } else if (starP != std::wstring::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool HasWildcard(const std::wstring& s) { return s.find_first_of(L"?*") != std::wstring::npos; }

class Evaluator {
  public:
    explicit Evaluator(const FileFacts& f) : f_(f) {}

    Value Eval(const Node& n) {
        switch (n.kind) {
            case Node::Number:
                return Num(n.number);
            case Node::String:
                return {true, 0, n.text};
            case Node::Ext:
                Note(L"EXT = \"" + f_.extension + L"\"");
                return {true, 0, f_.extension};
            case Node::Size:
                Note(L"SIZE = " + std::to_wstring(f_.size));
                return Num(f_.size);
            case Node::Force:
                Note(L"FORCE = " + std::wstring(f_.force ? L"1" : L"0"));
                return Num(f_.force ? 1 : 0);
            case Node::Multimedia:
                return Num(1);
            case Node::Byte: {
                const size_t at = static_cast<size_t>(n.number);
                const int64_t b = at < f_.head.size() ? static_cast<unsigned char>(f_.head[at]) : 0;
                Note(L"[" + std::to_wstring(at) + L"] = " +
                     (at < f_.head.size() ? std::to_wstring(b) : std::wstring(L"0 (past the end)")));
                return Num(b);
            }
            case Node::Find:
            case Node::FindI: {
                const bool found = Find(n.text, n.kind == Node::FindI);
                Note(std::wstring(n.kind == Node::Find ? L"FIND" : L"FINDI") + L"(\"" + n.text + L"\") = " +
                     (found ? L"1" : L"0"));
                return Num(found ? 1 : 0);
            }
            case Node::Not:
                return Num(Eval(*n.left).Truth() ? 0 : 1);
            case Node::And: {
                // both sides are read, so that the facts name every operand
                const bool a = Eval(*n.left).Truth();
                const bool b = Eval(*n.right).Truth();
                return Num(a && b);
            }
            case Node::Or: {
                const bool a = Eval(*n.left).Truth();
                const bool b = Eval(*n.right).Truth();
                return Num(a || b);
            }
            case Node::Compare:
                return Num(Compare(Eval(*n.left), Eval(*n.right), n.text,
                                   n.right->kind == Node::String, n.left->kind == Node::String));
        }
        return Num(0);
    }

    std::wstring facts;

  private:
    static Value Num(int64_t v) { return {false, v, {}}; }

    void Note(const std::wstring& fact) {
        if ((L", " + facts + L", ").find(L", " + fact + L", ") != std::wstring::npos) return;
        facts += (facts.empty() ? L"" : L", ") + fact;
    }

    bool Find(const std::wstring& text, bool ignoreCase) const {
        std::string needle = WideToAnsi(text), hay = f_.head;
        if (needle.empty()) return true;
        if (ignoreCase) {
            needle = check::UpperAnsi(needle);
            hay = check::UpperAnsi(hay);
        }
        return hay.find(needle) != std::string::npos;
    }

    // Numbers with numbers, strings with strings (upper case, wildcards in a literal), a
    // one-character string with a number by its ANSI code; anything else compares false.
    static int64_t Compare(const Value& a, const Value& b, const std::wstring& op, bool rightLiteral,
                           bool leftLiteral) {
        auto code = [](const Value& v, int64_t& out) {
            if (!v.isString) return out = v.number, true;
            const std::string ansi = WideToAnsi(v.text);
            if (ansi.size() != 1) return false;
            out = static_cast<unsigned char>(ansi[0]);
            return true;
        };
        if (a.isString && b.isString) {
            const std::wstring x = check::UpperText(a.text), y = check::UpperText(b.text);
            int order = x.compare(y);
            bool equal = order == 0;
            if (rightLiteral && HasWildcard(y))
                equal = Matches(x, y);
            else if (leftLiteral && HasWildcard(x))
                equal = Matches(y, x);
            if (op == L"=") return equal;
            if (op == L"!=") return !equal;
            return op == L"<" ? order < 0 : order > 0;
        }
        int64_t x, y;
        if (!code(a, x) || !code(b, y)) return op == L"!=";
        if (op == L"=") return x == y;
        if (op == L"!=") return x != y;
        return op == L"<" ? x < y : x > y;
    }

    const FileFacts& f_;
};

bool Blank(const std::wstring& s) { return s.find_first_not_of(L" \t\r\n") == std::wstring::npos; }

}  // namespace

Parsed Parse(const std::wstring& text) {
    Parsed p;
    if (Blank(text)) {
        p.ok = true;
        return p;
    }
    try {
        p.root = Parser(text).Whole();
        p.ok = true;
    } catch (const SyntaxError& e) {
        p.position = e.at + 1;
        p.error = e.what;
    }
    return p;
}

Verdict Judge(const std::wstring& detectString, const FileFacts& file) {
    Verdict v;
    const Parsed p = Parse(detectString);
    v.syntaxOk = p.ok;
    v.position = p.position;
    v.error = p.error;
    if (!p.ok) return v;
    if (!p.root) {
        v.accepts = true;
        return v;
    }
    Evaluator e(file);
    v.accepts = e.Eval(*p.root).Truth();
    v.facts = e.facts;
    return v;
}

std::wstring VerdictText(const Verdict& v) {
    if (!v.syntaxOk)
        return L"syntax error at character " + std::to_wstring(v.position) + L": " + v.error;
    std::wstring s = v.accepts ? L"accepts this file" : L"rejects this file";
    if (!v.facts.empty()) s += L" (" + v.facts + L")";
    return s;
}

}  // namespace detect
