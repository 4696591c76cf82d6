#include "host/ProfileFile.h"

#include <algorithm>
#include <cwchar>
#include <mutex>

#include "sys/Handles.h"
#include "base/SProc.h"

namespace {

bool IsBlank(wchar_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == L' '; }

// Up to the first NUL: the profile functions keep C strings.
std::wstring_view UpToNul(std::wstring_view s) { return s.substr(0, std::min(s.find(L'\0'), s.size())); }

// lstrcpynW: at most size - 1 characters, then a NUL.
void CopyN(wchar_t* buffer, std::wstring_view text, size_t size) {
    if (!size) return;
    const size_t n = std::min(text.size(), size - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = L'\0';
}

// A value handed out: a quote that opens and closes it goes, unless the buffer cuts the
// closing one off (then the last character copied goes instead, as the system does).
void CopyEntry(wchar_t* buffer, std::wstring_view value, size_t size) {
    const bool quoted = value.size() >= 2 && (value[0] == L'\'' || value[0] == L'"') && value.back() == value[0];
    if (quoted) value.remove_prefix(1);
    CopyN(buffer, value, size);
    if (quoted && size >= value.size() && buffer[0]) buffer[wcslen(buffer) - 1] = L'\0';
}

// A name asked for, without blanks around it.
std::wstring_view Trimmed(const wchar_t* s) {
    std::wstring_view v(s);
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
    return v;
}

enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

// The file's encoding by its byte-order mark (whose length goes to `bom`); ANSI without one.
Encoding Detect(const unsigned char* b, size_t n, size_t& bom) {
    bom = 3;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return Encoding::Utf8;
    bom = 2;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return Encoding::Utf16Le;
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) return Encoding::Utf16Be;
    bom = 0;
    return Encoding::Ansi;
}

// Whether the system maps this file name to the registry (win.ini, system.ini): then its
// answers are not the file's. The names are read once; the mapping is the system's own.
bool MappedToRegistry(const std::wstring& path) {
    static const std::vector<std::wstring> mapped = [] {
        std::vector<std::wstring> names;
        RegKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping",
                          0, KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
            return names;
        wchar_t name[256];
        for (DWORD i = 0, n = 256; RegEnumKeyExW(key.get(), i, name, &n, nullptr, nullptr, nullptr, nullptr) ==
                                   ERROR_SUCCESS;
             ++i, n = 256)
            names.emplace_back(name, n);
        return names;
    }();
    const size_t slash = path.find_last_of(L"\\/:");
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    for (const std::wstring& m : mapped)
        if (CompareStringOrdinal(m.c_str(), static_cast<int>(m.size()), name.c_str(), static_cast<int>(name.size()),
                                 TRUE) == CSTR_EQUAL)
            return true;
    return false;
}

}  // namespace

ProfileFile::ProfileFile(const std::wstring& path) : path_(path) {
    if ((mapped_ = MappedToRegistry(path))) return;
    // A bare name lies in the Windows folder, as the profile functions take it.
    std::wstring full = path;
    if (path.find_first_of(L"\\/") == std::wstring::npos && !(path.size() >= 2 && path[1] == L':')) {
        wchar_t windir[MAX_PATH];
        const UINT n = GetWindowsDirectoryW(windir, MAX_PATH);
        full = std::wstring(windir, n < MAX_PATH ? n : 0) + L"\\" + path;
    }
    FileHandle f(CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        opened_ = GetLastError() == ERROR_FILE_NOT_FOUND;
        return;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.get(), &size) || size.QuadPart == 0 || size.QuadPart >= 0xFFFFFFFF) return;
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return;
    bytes.resize(got);
    Parse(bytes);
}

namespace {

constexpr size_t BlockChars = 16 * 1024;

// Blocks of decoded text kept for the next reader: under Wine the heap gives freed memory back
// to the system, and touching fresh pages again costs about 2.5 us per KB, more than all the
// parsing (a 100 KB host ini fills 14 blocks).
std::mutex g_poolLock;
std::vector<std::unique_ptr<wchar_t[]>> g_pool;
constexpr size_t PoolMax = 64;

}  // namespace

ProfileFile::~ProfileFile() {
    std::lock_guard<std::mutex> lock(g_poolLock);
    for (auto& b : blocks_)
        if (b.size == BlockChars && g_pool.size() < PoolMax) g_pool.push_back(std::move(b.chars));
}

wchar_t* ProfileFile::Room(size_t chars) {
    if (chars > blockLeft_) {
        Block b{nullptr, std::max(BlockChars, chars)};
        if (b.size == BlockChars) {
            std::lock_guard<std::mutex> lock(g_poolLock);
            if (!g_pool.empty()) {
                b.chars = std::move(g_pool.back());
                g_pool.pop_back();
            }
        }
        if (!b.chars) b.chars.reset(new wchar_t[b.size]);
        blockAt_ = b.chars.get();
        blockLeft_ = b.size;
        blocks_.push_back(std::move(b));
    }
    wchar_t* at = blockAt_;
    blockAt_ += chars;
    blockLeft_ -= chars;
    return at;
}

// Line by line: a line ends at CR or LF, which no encoding uses inside a character.
void ProfileFile::Parse(const std::string& bytes) {
    sections_.emplace_back();  // the keys before the first section header
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t at = 0;
    const Encoding encoding = Detect(b, bytes.size(), at);
    const bool wide = encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
    const size_t unit = wide ? 2 : 1, end = wide ? bytes.size() - (bytes.size() - at) % 2 : bytes.size();
    auto at16 = [&](size_t i) {
        return static_cast<wchar_t>(encoding == Encoding::Utf16Le ? b[i] | b[i + 1] << 8 : b[i] << 8 | b[i + 1]);
    };
    auto isBreak = [&](size_t i) {
        const unsigned c = wide ? at16(i) : b[i];
        return c == '\n' || c == '\r';
    };
    while (at < end) {
        const size_t start = at;
        while (at < end && !isBreak(at)) at += unit;
        const size_t stop = at;
        while (at < end && isBreak(at)) at += unit;
        const size_t n = stop - start;
        wchar_t* line = Room(wide ? n / 2 : n);  // a byte makes at most one character
        size_t chars = 0;
        if (wide) {
            for (size_t i = start; i < stop; i += 2) line[chars++] = at16(i);
        } else {
            unsigned char high = 0;
            for (size_t i = start; i < stop; ++i) high |= b[i];
            if (high < 0x80) {  // ASCII is itself in every ANSI code page and in UTF-8
                for (size_t i = start; i < stop; ++i) line[chars++] = b[i];
            } else if (n) {
                const int got = MultiByteToWideChar(encoding == Encoding::Utf8 ? CP_UTF8 : CP_ACP, 0,
                                                    bytes.data() + start, static_cast<int>(n), line,
                                                    static_cast<int>(n));
                chars = static_cast<size_t>(std::max(got, 0));
            }
        }
        AddLine({line, chars});
    }
    for (Section& s : sections_) Index(s);
}

void ProfileFile::Index(Section& section) {
    if (section.keys.empty()) return;
    size_t n = 8;
    while (n < section.keys.size() * 2) n *= 2;
    section.slots.assign(n, 0);
    for (std::uint32_t i = 0; i < section.keys.size(); ++i) {
        for (size_t at = AsciiFoldedHash{}(section.keys[i].name) & (n - 1);; at = (at + 1) & (n - 1)) {
            const std::uint32_t slot = section.slots[at];
            if (!slot) {
                section.slots[at] = i + 1;
                break;
            }
            if (SameTextAscii(section.keys[slot - 1].name, section.keys[i].name)) break;  // a later key of a name
        }
    }
}

const ProfileFile::Key* ProfileFile::FindKey(const Section& section, std::wstring_view name) {
    const size_t n = section.slots.size();
    if (!n) return nullptr;
    for (size_t at = AsciiFoldedHash{}(name) & (n - 1); section.slots[at]; at = (at + 1) & (n - 1)) {
        const Key& k = section.keys[section.slots[at] - 1];
        if (SameTextAscii(k.name, name)) return &k;
    }
    return nullptr;
}

void ProfileFile::AddLine(std::wstring_view line) {
    const wchar_t* t = line.data();
    auto trim = [t](size_t& s, size_t& e) {
        while (s < e && IsBlank(t[s])) ++s;
        while (e > s && IsBlank(t[e - 1])) --e;
    };
    size_t start = 0, end = line.size();
    trim(start, end);
    if (start >= end) return;

    if (t[start] == L'[') {
        size_t len = end - start;
        while (len > 0 && t[start + len - 1] != L']') --len;
        if (len) {
            size_t s = start + 1, e = start + len - 1;
            trim(s, e);
            sections_.emplace_back();
            sections_.back().name = UpToNul({t + s, e - s});
            prevKey_ = false;
            return;
        }
    }

    size_t eq = start;
    while (eq < end && t[eq] != L'=') ++eq;
    size_t nameLen = end - start;
    Key key;
    if (eq < end) {
        size_t nameEnd = eq;
        while (nameEnd > start && IsBlank(t[nameEnd - 1])) --nameEnd;
        nameLen = nameEnd - start;
        size_t v = eq + 1;
        while (v < end && IsBlank(t[v])) ++v;
        key.value = UpToNul({t + v, end - v});
        key.hasValue = true;
    }
    // a line without a name after another one adds nothing
    if (!nameLen && prevKey_ && !prevNamed_) return;
    key.name = UpToNul({t + start, nameLen});
    prevKey_ = true;
    prevNamed_ = !key.name.empty();
    sections_.back().keys.push_back(key);
}

const ProfileFile::Key* ProfileFile::Find(const wchar_t* section, const wchar_t* key) const {
    const std::wstring_view name = Trimmed(section);
    for (const Section& s : sections_) {
        if (!SameTextAscii(s.name, name)) continue;
        return FindKey(s, Trimmed(key));
    }
    return nullptr;
}

DWORD ProfileFile::KeyNames(const wchar_t* section, wchar_t* buffer, DWORD size) const {
    buffer[0] = L'\0';
    if (!opened_ || size < 2) return 0;
    for (const Section& s : sections_) {
        if (!SameTextAscii(s.name, section)) continue;
        DWORD left = size;
        wchar_t* at = buffer;
        for (const Key& k : s.keys) {
            if (left <= 2) break;
            if (!k.hasValue || (!k.name.empty() && k.name[0] == L';')) continue;
            CopyN(at, k.name, left - 1);
            const size_t n = std::min<size_t>(k.name.size(), left - 2);
            left -= static_cast<DWORD>(n + 1);
            at += n + 1;
            if (left < 2) break;
        }
        *at = L'\0';
        if (left <= 1) {
            at[-1] = L'\0';  // the list did not fit: its last name is cut
            return size - 2;
        }
        return size - left;
    }
    buffer[1] = L'\0';
    return 0;
}

DWORD ProfileFile::GetString(const wchar_t* section, const wchar_t* key, const wchar_t* def, wchar_t* buffer,
                             DWORD size) const {
    if (mapped_) return GetPrivateProfileStringW(section, key, def, buffer, size, path_.c_str());
    if (!buffer || !size) return 0;
    if (!def) def = L"";
    if (!key) {
        DWORD n = KeyNames(section, buffer, size);
        if (!buffer[0]) {
            CopyEntry(buffer, def, size);
            n = static_cast<DWORD>(wcslen(buffer));
        }
        return n;
    }
    // the default without its trailing spaces (one character of it stays)
    std::wstring d = def;
    if (!d.empty()) {
        size_t last = d.size() - 1;
        while (last > 0 && d[last] == L' ') --last;
        d.resize(last + 1);
    }
    if (!opened_) {
        CopyN(buffer, d, size);
    } else {
        const Key* k = Find(section, key);
        CopyEntry(buffer, k && k->hasValue ? k->value : std::wstring_view(d), size);
    }
    return static_cast<DWORD>(wcslen(buffer));
}
