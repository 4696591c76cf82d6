// A profile (ini) file read once, answering look-ups the way GetPrivateProfileStringW answers
// them on that file: the system's functions open, stat and search the file on every call,
// which under Wine costs a fifth of a millisecond each.
//
// The rules, as the profile functions keep them (each one checked against them by a table
// test): a UTF-16 file starts with FF FE, a UTF-8 one with EF BB BF, any other is in the ANSI
// code page; a line ends at any run of CR and LF characters; blanks (tab, LF, VT, FF, CR,
// ^Z, space) around a line, a section name, a key name and before a value do not count; a
// line "[name]" (up to its last ']') starts a section, a line starting with '[' without ']'
// is a key; the first '=' splits a key from its value; a value that both starts and ends with
// the same quote (' or ") is handed out without them; a NUL ends a name or value; section
// and key names match with the ASCII letters folded; only the first section of a name is
// searched, and in it the first key of a name is taken; the key list leaves out comments
// (';' first), lines without '=' and keys without a name.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/SProc.h"

class ProfileFile {
  public:
    // Reads the file now. A missing file reads as an empty one.
    explicit ProfileFile(const std::wstring& path);
    ~ProfileFile();
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

    // What GetPrivateProfileStringW(section, key, def, buffer, size, path) puts into the
    // buffer and returns, as of the moment the file was read. A null key asks for the
    // section's key names, each ended by a NUL, the list by one more.
    DWORD GetString(const wchar_t* section, const wchar_t* key, const wchar_t* def, wchar_t* buffer,
                    DWORD size) const;

  private:
    // Names and values are views into the blocks.
    struct Key {
        std::wstring_view name, value;
        bool hasValue = false;  // the line held a '='
    };
    struct Section {
        std::wstring_view name;
        std::vector<Key> keys;
        // Open addressing over keys by folded name: 1 + the index of the first key of each
        // name, 0 for a free slot. One allocation per section, not one per key.
        std::vector<std::uint32_t> slots;
    };
    static void Index(Section& section);
    static const Key* FindKey(const Section& section, std::wstring_view name);

    void Parse(const std::string& bytes);
    void AddLine(std::wstring_view line);
    wchar_t* Room(size_t chars);
    DWORD KeyNames(const wchar_t* section, wchar_t* buffer, DWORD size) const;
    const Key* Find(const wchar_t* section, const wchar_t* key) const;

    std::wstring path_;
    // The decoded text, in blocks that outlive the reader (ProfileFile.cpp).
    struct Block {
        std::unique_ptr<wchar_t[]> chars;
        size_t size;
    };
    std::vector<Block> blocks_;
    wchar_t* blockAt_ = nullptr;
    size_t blockLeft_ = 0;
    bool prevKey_ = false, prevNamed_ = false;  // while parsing: the line before was a key, with a name
    std::vector<Section> sections_;
    bool opened_ = true;  // false: the file is there but could not be opened (no default quote stripping)
    bool mapped_ = false;  // the system maps this file name to the registry: it answers itself
};
