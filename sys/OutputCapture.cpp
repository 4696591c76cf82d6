// The plugin's output as lines; the system's side (the pipe, the redirection, the debug
// output) is in its own file.
#include "sys/OutputCapture.h"

#include "sys/Text.h"

namespace {
// UTF-8 where the bytes are valid UTF-8 (most plugins' printf of ASCII), else the ANSI
// encoding.
std::wstring DecodeLine(const std::string& bytes) {
    return sys::IsValidUtf8(bytes) ? sys::Utf8ToWide(bytes) : sys::AnsiToWide(bytes);
}
}  // namespace

#if defined(_WIN32)
#include "sys/Windows/OutputCapture.inc"
#else
#include "sys/Unix/OutputCapture.inc"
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

OutputCapture::operator bool() const { return g_active.load() == this; }

OutputCapture* OutputCapture::Active() { return g_active.load(); }

void OutputCapture::DrainActive(double callMicroseconds) {
    if (OutputCapture* c = g_active.load()) c->Drain(callMicroseconds);
}

void OutputCapture::Drain(double callMicroseconds) {
    if (callMicroseconds >= WriteMicroseconds) {
        std::lock_guard<std::recursive_mutex> lock(system_->readLock);
        ReadPipe();
    }
    TakeLines();
}

void OutputCapture::ReadPipe() {
    std::string bytes;
    if (system_->readEnd.ReadAvailable(bytes)) lines_.Bytes(bytes.data(), bytes.size());
}

void OutputCapture::Line(const std::wstring& line) {
    if (atOnce_) {
        sink_(line);
        return;
    }
    std::lock_guard<std::mutex> lock(system_->lock);
    system_->lines.push_back(line);
}

void OutputCapture::TakeLines() {
    if (atOnce_) return;
    std::vector<std::wstring> lines;
    {
        std::lock_guard<std::mutex> lock(system_->lock);
        lines.swap(system_->lines);
    }
    for (const std::wstring& line : lines) sink_(line);
}
