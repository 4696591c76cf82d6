// The exports report in the evaluation process, as a client of the engine: builds the
// report from the pieces the process sends; a fault ends it there, with no new process (the
// same calls would come again).
#include <mutex>
#include <set>
#include <string>

#include "base/SProc.h"
#include "engine/Supervise.h"
#include "plugin/Exports.h"
#include "plugin/ExportsRole.h"

namespace {

// The interface's names as ExportPresence holds them: for the life of the program.
const char* Interned(const std::wstring& name) {
    static std::mutex lock;
    static std::set<std::string> names;
    std::lock_guard<std::mutex> hold(lock);
    return names.insert(WideToUtf8(name)).first->c_str();
}

class ExportsClient : public engine::Client {
  public:
    ExportsClient(const std::wstring& plugin, const std::wstring& ini, bool errorsWorkaround,
                  const ExportsEvents& events)
        : plugin_(plugin), ini_(ini), errorsWorkaround_(errorsWorkaround), events_(events) {
        run.caps.path = plugin;
    }

    engine::Fields Request() override { return {plugin_, ini_, errorsWorkaround_ ? L"1" : L"0"}; }

    void Exception(const std::wstring& message) override {
        ++run.caps.exceptions;
        if (events_.exception) events_.exception(message);
    }
    void Output(const std::wstring& line) override {
        if (events_.output) events_.output(line);
    }

    void Take(const engine::Record& r, engine::Progress& progress) override {
        PluginCapabilities& caps = run.caps;
        switch (r.kind()) {
            case engine::Kind::Library:
                caps.loaded = r.num(0) != 0;
                caps.loadError = static_cast<unsigned long>(r.num(1));
                caps.loadMessage = r.text(2);
                for (size_t i = 3; i + 2 < r.size(); i += 3)
                    caps.exports.push_back({Interned(r.text(i)), r.num(i + 1) != 0, r.num(i + 2) != 0});
                break;
            case engine::Kind::Detect:
                caps.hasDetect = true;
                caps.detect = r.text(0);
                break;
            case engine::Kind::Field: {
                FieldCapabilities f;
                f.name = r.text(1);
                f.type = static_cast<int>(r.num(2));
                caps.fields.push_back(std::move(f));
                break;
            }
            case engine::Kind::Flags:
                if (r.num(0) < 0) {
                    caps.allFlagsKnown = true;
                    caps.allFlags = static_cast<int>(r.num(1));
                } else if (FieldCapabilities* f = FieldAt(r.num(0))) {
                    f->flagsKnown = true;
                    f->flags = static_cast<int>(r.num(1));
                }
                break;
            case engine::Kind::SortOrder:
                if (FieldCapabilities* f = FieldAt(r.num(0))) {
                    f->sortKnown = true;
                    f->sortOrder = static_cast<int>(r.num(1));
                }
                break;
            case engine::Kind::Reported:
                progress.Done();
                break;
            default:
                break;
        }
    }

    bool Ended(const engine::ProcessEnd& end) override {
        switch (end.kind) {
            case engine::ProcessEnd::Clean:
                break;
            case engine::ProcessEnd::Stopped:
                run.stopped = true;
                break;
            case engine::ProcessEnd::NotStarted:
                run.fatal = end.head;
                break;
            case engine::ProcessEnd::Fault: {
                const std::wstring text = end.hung ? end.head : end.head + L"\n" + end.detail;
                if (!end.done)
                    run.fatal = text;
                else if (end.hung)
                    run.warning = end.head + L"; the evaluation process was ended";
                else
                    run.warning = text + L", after the report was whole";
                break;
            }
        }
        return false;
    }

    ExportsRun run;

  private:
    FieldCapabilities* FieldAt(long long index) {
        return index >= 0 && static_cast<size_t>(index) < run.caps.fields.size() ? &run.caps.fields[index]
                                                                                 : nullptr;
    }

    std::wstring plugin_, ini_;
    bool errorsWorkaround_;
    const ExportsEvents& events_;
};

}  // namespace

ExportsRun QueryPluginCapabilitiesInChild(const std::wstring& pluginPath, const std::wstring& iniPath,
                                          bool errorsWorkaround, const ExportsEvents& events, void* stopEvent,
                                          int callTimeoutSeconds) {
    ExportsClient client(pluginPath, iniPath, errorsWorkaround, events);
    engine::Options options;
    options.role = ExportsRoleArg;
    options.library = pluginPath;
    options.callTimeoutSeconds = callTimeoutSeconds;
    options.stopEvent = stopEvent;
    engine::Run(options, client);
    return client.run;
}
