// The Windows builds test libraries only: a script is refused at its loading, with the build
// that tests it named.
#include "plugin/ContentPlugin.h"
#include "plugin/LuaScript.h"

struct LuaScript::Api {};
struct LuaScript::State {};

bool IsLuaScriptPath(const std::wstring& path) {
    if (path.size() < 4) return false;
    std::wstring ext = path.substr(path.size() - 4);
    for (auto& c : ext) c = static_cast<wchar_t>(towlower(c));
    return ext == L".lua";
}

std::wstring LuaLibraryName() { return DefaultLuaLibrary; }

LuaScript*& LuaScript::Current() {
    thread_local LuaScript* current = nullptr;
    return current;
}

LuaScript::~LuaScript() = default;

std::unique_ptr<LuaScript> LuaScript::Load(const std::wstring&, sys::LoadError* error) {
    if (error) {
        error->code = 0;
        error->message = L"Lua scripts are tested with the Linux build";
    }
    return nullptr;
}

void LuaScript::Fill(PluginExports& ex) const { ex = PluginExports{}; }
void LuaScript::CallCutShort() {}
bool LuaScript::TakeError(std::wstring&) { return false; }
std::wstring LuaScript::RuntimeName() const { return {}; }
