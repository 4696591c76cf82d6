// tcProc: host location discovery and the plugin catalogue.
#pragma once
#include <cstdint>
#include <string>

// ---- Host location ----

// The host directory and host ini in force; empty at start, written only by SetTcPaths.
extern std::wstring TcDir;
extern std::wstring TcIniPath;

// "%Commander_path%" expanded if it holds ":\", else the registry's InstallDir (HKCU over
// HKLM), else "C:\TotalCmd".
std::wstring GetTcDir();
// COMMANDER_EXE, else GetTcDir() + "\Totalcmd.exe".
std::wstring GetTcExe();
// The registry's IniFileName (HKCU over HKLM, default "wincmd.ini"); "%windir%\" in front of a
// name without "\"; a leading ".\" resolved with GetTcDir(); then host variables expanded.
// Choice: "%Commander_path%" in that name stands for GetTcDir() (TcDir may still be empty).
std::wstring GetTcIni();
// Every "%Commander_path%" (any case) replaced by TcDir, then environment references expanded.
std::wstring ExpandTcVars(const std::wstring& S);
// Empty stays empty. Otherwise the current directory becomes the program's folder (for the
// whole process), environment references are expanded (3300-character buffer) and the result
// made absolute with GetFullPathNameW. Nothing is tested for existence.
std::wstring ExpandAppPath(const std::wstring& S);
// TcDir := directory part of ExePath (C:\TC\Totalcmd.exe -> C:\TC, C:\Totalcmd.exe -> C:\);
// TcIniPath := IniPath.
void SetTcPaths(const std::wstring& ExePath, const std::wstring& IniPath);

// ---- Plugin catalogue ----

enum TLibType : std::uint8_t { fLister, fPacker, fFS, fContent };

// Host-ini section names indexed by TLibType.
extern const wchar_t* const PluginSections[4];

struct TPluginData {
    std::wstring fn;
    std::wstring title;
    std::wstring version;
    std::wstring params;
    std::int32_t fIndex = 0;
    TLibType fType = fPacker;
    bool fLoaded = false;
    bool fDeleted = false;
    bool fDisabled = false;
    std::int32_t Index = 0;
};

constexpr int MaxPlugins = 300;
constexpr int MaxSectionKeys = 300;

// Numbered from 1: entries 1..PluginCount are in use; element 0 is unused.
extern TPluginData Plugins[MaxPlugins + 1];
extern std::int32_t PluginCount;
// Numbered from 1: the key names of the section read last, in file order.
extern std::wstring SectionKeys[MaxSectionKeys + 1];
extern std::int32_t SectionKeyCount;

// The catalogue's bitness rule for content plugins. true (the x64 build's default): the entry
// takes P + "64" and is skipped unless that file exists. false (the x86 default): P as is.
extern bool ContentCompanion64;

void ClearPlugins();
void AddPlugin();
// Number of the first entry whose fn equals Path (ASCII letters without case); 0 if none.
std::int32_t FindPlugin(const std::wstring& Path);
// The value as stored in TcIniPath (at most 5120 characters), empty when absent.
std::wstring ReadTcIniString(const std::wstring& Section, const std::wstring& Key);
// ExpandTcVars(CopyAfter(ReadTcIniString(Section, Key), ",")).
std::wstring ReadTcIniPath(const std::wstring& Section, const std::wstring& Key);
// Fills SectionKeys (at most 300). Choice: when the names overflow the 10240-character buffer,
// every complete name before the cut is taken and the cut one dropped.
void ReadTcSectionKeys(const std::wstring& Section);
// Rebuilds the table from TcIniPath: packer, lister, content, file-system plugins.
void LoadTcPlugins();
