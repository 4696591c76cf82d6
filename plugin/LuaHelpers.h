// The host's helper tables for Lua scripts, as its documentation lists them, as far as they
// make sense without its window: SysUtils (files, folders, searches, links, paths, masks),
// LazUtf8 (UTF-8 strings, encodings), DC.LogWrite, and the host's forms of os.execute,
// os.getenv, os.setenv and os.unsetenv. What needs the window (Dialogs, Clipbrd, DC's panels
// and commands) raises a Lua error that says so.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/LuaScript.h"

struct lua_State;

class LuaHelpers {
  public:
    explicit LuaHelpers(const LuaScript::Api& api) : api_(api) {}
    ~LuaHelpers();
    LuaHelpers(const LuaHelpers&) = delete;
    LuaHelpers& operator=(const LuaHelpers&) = delete;

    // Makes the tables in the state; false with Lua's message when that fails.
    bool Install(lua_State* L, std::string& error);

    // A SysUtils.FindFirst series: the names still to hand out.
    struct Search {
        std::string folder;
        std::vector<std::string> names;
        size_t next = 0;
    };

    const LuaScript::Api& api() const { return api_; }
    std::map<long long, Search>& searches() { return searches_; }
    long long NewSearchHandle() { return nextHandle_++; }

    // The helpers of a state (a C function gets nothing else from Lua).
    static LuaHelpers* Of(lua_State* L);

  private:
    const LuaScript::Api& api_;
    lua_State* state_ = nullptr;
    std::map<long long, Search> searches_;
    long long nextHandle_ = 1;
};

// The path and text functions of the tables, for the tests as for the scripts: '/' and '\'
// both separate folders, as in the host on Unix.
namespace lua_helpers {
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileDir(const std::string& path);
std::string ExtractFileDrive(const std::string& path);
std::string ExtractFileExt(const std::string& path);
std::string GetAbsolutePath(const std::string& fileName, const std::string& baseFolder);
std::string GetRelativePath(const std::string& fileName, const std::string& baseFolder);
// `*` any run, `?` one character; options: 1 letter case counts, 4 "*.*" also matches a
// name without an extension.
bool MatchesMask(const std::string& name, const std::string& mask, int options);
bool MatchesMaskList(const std::string& name, const std::string& masks, const std::string& separator,
                     int options);
// LazUtf8's positions count characters from 1; a byte that starts no valid sequence counts
// as one.
size_t Utf8Length(const std::string& text);
std::string Utf8Copy(const std::string& text, long long index, long long count);
long long Utf8Pos(const std::string& search, const std::string& text, long long offset);
// LazUtf8.ConvertEncoding; the text unchanged where an encoding is unknown.
std::string ConvertEncoding(const std::string& text, const std::string& from, const std::string& to);
}  // namespace lua_helpers
