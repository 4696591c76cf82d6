// The detect string: the expression by which the host decides, without loading a plugin,
// whether to call it for a file. Operands EXT, SIZE, FORCE, MULTIMEDIA, [n] (a byte of the
// first 8192), numbers and quoted strings; operators = != < > (strongest), then &, then |;
// ( ), !( ), FIND( ) and FINDI( ) over the first 8192 bytes; ? and * in a compared string.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace detect {

// What the expression can ask of a file.
struct FileFacts {
    std::wstring extension;  // without the dot, upper case; empty without one
    int64_t size = 0;
    std::string head;  // the first 8192 bytes
    bool force = false;  // the user asked for it explicitly (the viewer's 'Image/Multimedia')
};
constexpr size_t HeadBytes = 8192;

struct Node;

struct Parsed {
    bool ok = false;
    size_t position = 0;  // of a syntax error: 1-based character of the detect string
    std::wstring error;   // what is wrong there
    std::shared_ptr<const Node> root;  // none for an empty string, which accepts every file
};
Parsed Parse(const std::wstring& text);

// Whether the host calls the plugin for the file, and why: "EXT = "TXT", SIZE = 12".
struct Verdict {
    bool syntaxOk = false;
    size_t position = 0;
    std::wstring error;
    bool accepts = false;
    std::wstring facts;  // the operands the expression read, with their values for this file
};
Verdict Judge(const std::wstring& detectString, const FileFacts& file);

// "accepts": one line for a report or a tooltip.
std::wstring VerdictText(const Verdict& v);

}  // namespace detect
