// The plugin's output as lines; the system's side (the pipe, the redirection, the debug
// output) is in its own file.
#include "plugin/OutputCapture.h"

#if defined(_WIN32)
#include "plugin/Windows/OutputCapture.inc"
#else
#error "no system side of the output capture for this system yet"
#endif

void OutputLines::Bytes(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') {
            partial_ += data[i];
            continue;
        }
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        line_(DecodeLine(partial_));
        partial_.clear();
    }
}

void OutputLines::Flush() {
    if (partial_.empty()) return;
    if (partial_.back() == '\r') partial_.pop_back();
    line_(DecodeLine(partial_));
    partial_.clear();
}

void OutputCapture::Message(const std::wstring& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t eol = text.find(L'\n', start);
        if (eol == std::wstring::npos) eol = text.size();
        std::wstring line = text.substr(start, eol - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        Line(line);
        start = eol + 1;
    }
}
