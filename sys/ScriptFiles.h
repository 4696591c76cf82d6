// What the host's helper tables for Lua scripts need of the system beyond Files.h: facts of a
// path as the host's attributes are made of them, a folder's names as the system lists them,
// links, and conversion between named encodings. Unix only, as the scripts are: paths are the
// system's bytes (UTF-8 as a rule), never converted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sys {

struct PathFacts {
    bool exists = false;   // the path or, for a link, what it points to
    bool folder = false;
    bool special = false;  // a device, a FIFO or a socket
    bool link = false;     // the path itself is a symbolic link
    bool ownerWritable = false;  // the owner's write permission
    int64_t size = 0;
    int64_t modified = 0;  // seconds since 1970-01-01 UTC
};
PathFacts FactsOfPath(const std::string& path);

// Every name in the folder, "." and ".." included, in the system's order; false when it
// cannot be read.
bool NamesInFolder(const std::string& folder, std::vector<std::string>& names);

bool MakeHardLink(const std::string& target, const std::string& link);
bool MakeSymbolicLink(const std::string& target, const std::string& link);
// What the link holds; false when `link` is no symbolic link.
bool ReadSymbolicLink(const std::string& link, std::string& target);

// `text` from the encoding `from` to `to` (iconv's names: "UTF-8", "CP1251", "UTF-16LE"...);
// false when either is unknown or the text is not valid in `from`.
bool ConvertEncoding(const std::string& text, const char* from, const char* to, std::string& out);

}  // namespace sys
