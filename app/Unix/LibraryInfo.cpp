// vexlorc info on Linux. An ELF library keeps no version resource; what it keeps instead,
// and what a plugin author looks for when it will not load, are the entries of its dynamic
// section: its soname, the libraries it needs and where it looks for them (RUNPATH, RPATH).
#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/ConsoleHost.h"
#include "sys/Files.h"
#include "sys/Text.h"

namespace {

template <class T>
bool At(const std::string& file, uint64_t offset, T& out) {
    if (offset > file.size() || file.size() - offset < sizeof out) return false;
    std::memcpy(&out, file.data() + offset, sizeof out);
    return true;
}

// The dynamic section's text entries of a 64-bit ELF file, by tag; empty for anything else.
std::vector<std::pair<int64_t, std::string>> DynamicTexts(const std::string& file) {
    std::vector<std::pair<int64_t, std::string>> out;
    Elf64_Ehdr h;
    if (!At(file, 0, h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64)
        return out;
    std::vector<Elf64_Phdr> loads;
    Elf64_Phdr dynamic{};
    for (unsigned i = 0; i < h.e_phnum; ++i) {
        Elf64_Phdr p;
        if (!At(file, h.e_phoff + uint64_t{i} * h.e_phentsize, p)) return out;
        if (p.p_type == PT_LOAD) loads.push_back(p);
        if (p.p_type == PT_DYNAMIC) dynamic = p;
    }
    auto fileOffset = [&](uint64_t address, uint64_t& offset) {  // DT_STRTAB is an address
        for (const Elf64_Phdr& p : loads)
            if (address >= p.p_vaddr && address < p.p_vaddr + p.p_filesz) {
                offset = address - p.p_vaddr + p.p_offset;
                return true;
            }
        return false;
    };
    std::vector<Elf64_Dyn> entries;
    uint64_t strtab = 0;
    for (uint64_t at = dynamic.p_offset; dynamic.p_filesz && at + sizeof(Elf64_Dyn) <= dynamic.p_offset + dynamic.p_filesz;
         at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d;
        if (!At(file, at, d) || d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
        entries.push_back(d);
    }
    uint64_t base = 0;
    if (!strtab || !fileOffset(strtab, base)) return out;
    for (const Elf64_Dyn& d : entries) {
        if (d.d_tag != DT_SONAME && d.d_tag != DT_NEEDED && d.d_tag != DT_RUNPATH && d.d_tag != DT_RPATH) continue;
        const uint64_t at = base + d.d_un.d_val;
        if (at >= file.size()) continue;
        out.emplace_back(d.d_tag, std::string(file.c_str() + at));
    }
    return out;
}

}  // namespace

std::wstring LibraryInfoText(const std::wstring& path) {
    std::wstring text = path + L"\r\r";
    std::string file;
    if (!sys::ReadWholeFile(path, file, 16u << 20)) return text;
    std::wstring soname, needs, runpath;
    for (const auto& [tag, value] : DynamicTexts(file)) {
        const std::wstring v = sys::Utf8ToWide(value);
        if (tag == DT_SONAME) soname = v;
        if (tag == DT_NEEDED) needs += (needs.empty() ? L"" : L", ") + v;
        if (tag == DT_RUNPATH || tag == DT_RPATH) runpath += (runpath.empty() ? L"" : L":") + v;
    }
    std::wstring lines;
    if (!soname.empty()) lines += L"Soname: " + soname;
    if (!needs.empty()) lines += (lines.empty() ? L"" : L"\r") + std::wstring(L"Needs: ") + needs;
    if (!runpath.empty()) lines += (lines.empty() ? L"" : L"\r") + std::wstring(L"Runpath: ") + runpath;
    return text + lines;
}
