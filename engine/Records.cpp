#include "engine/Records.h"

#include <cwchar>

#include "base/SProc.h"

namespace engine {

std::wstring EncodeFields(const Fields& fields) {
    std::wstring out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += L'\t';
        out += EscapeLine(fields[i]);
    }
    return out;
}

Fields DecodeFields(const std::wstring& line) {
    Fields fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const wchar_t c = line[i];
        if (c == L'\t') {
            fields.emplace_back();
        } else if (c == L'\\' && i + 1 < line.size()) {
            const wchar_t e = line[++i];
            fields.back() += e == L't' ? L'\t' : e == L'r' ? L'\r' : e == L'n' ? L'\n' : e;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string EncodeRecord(Kind kind, const Fields& fields) {
    std::wstring line(1, static_cast<wchar_t>(kind));
    for (const std::wstring& f : fields) {
        line += L'\t';
        line += EscapeLine(f);
    }
    line += L'\n';
    return WideToUtf8(line);
}

Record::Record(const std::string& utf8Line) : fields_(DecodeFields(Utf8ToWide(utf8Line))) {
    const std::wstring& tag = fields_.front();
    kind_ = static_cast<Kind>(tag.size() == 1 && tag[0] < 0x80 ? static_cast<char>(tag[0]) : 0);
    fields_.erase(fields_.begin());
}

const std::wstring& Record::text(size_t i) const {
    static const std::wstring none;
    return i < fields_.size() ? fields_[i] : none;
}

long long Record::num(size_t i) const {
    return i < fields_.size() ? wcstoll(fields_[i].c_str(), nullptr, 10) : 0;
}

unsigned long long Record::hex(size_t i) const {
    return i < fields_.size() ? wcstoull(fields_[i].c_str(), nullptr, 16) : 0;
}

std::wstring Num(long long v) { return std::to_wstring(v); }

std::wstring Hex(unsigned long long v, int width) {
    wchar_t buf[32];
    swprintf(buf, 32, L"%0*llX", width, v);
    return buf;
}

}  // namespace engine
