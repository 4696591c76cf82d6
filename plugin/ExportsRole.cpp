// The evaluation process in the exports report's role: asks the plugin what it offers, in
// this process, and sends each piece of the report as soon as it has it, so that a call
// that ends the process leaves the caller what came before.
#include "plugin/ExportsRole.h"

#include <vector>

#include "base/SProc.h"
#include "plugin/Exports.h"

namespace {

using engine::Kind;
using engine::Num;
using engine::Send;

// What the caller has been sent of the report.
class Sent {
  public:
    // Sends what `caps` holds beyond it.
    void Catch(const PluginCapabilities& caps) {
        if (!library_ && (caps.loaded || caps.loadError || !caps.loadMessage.empty())) {
            library_ = true;
            engine::Fields f = {Num(caps.loaded), Num(caps.loadError), caps.loadMessage};
            for (const ExportPresence& e : caps.exports) {
                f.push_back(Utf8ToWide(e.name));
                f.push_back(Num(e.required));
                f.push_back(Num(e.present));
            }
            Send(Kind::Library, f);
        }
        if (!detect_ && caps.hasDetect) {
            detect_ = true;
            Send(Kind::Detect, {caps.detect});
        }
        if (!allFlags_ && caps.allFlagsKnown) {
            allFlags_ = true;
            Send(Kind::Flags, {Num(-1), Num(caps.allFlags)});
        }
        for (size_t i = 0; i < caps.fields.size(); ++i) {
            const FieldCapabilities& f = caps.fields[i];
            if (i == fields_.size()) {
                fields_.emplace_back();
                Send(Kind::Field, {Num(static_cast<long long>(i)), f.name, Num(f.type)});
            }
            if (f.flagsKnown && !fields_[i].flags) {
                fields_[i].flags = true;
                Send(Kind::Flags, {Num(static_cast<long long>(i)), Num(f.flags)});
            }
            if (f.sortKnown && !fields_[i].sort) {
                fields_[i].sort = true;
                Send(Kind::SortOrder, {Num(static_cast<long long>(i)), Num(f.sortOrder)});
            }
        }
    }

  private:
    struct FieldSent {
        bool flags = false, sort = false;
    };
    bool library_ = false, detect_ = false, allFlags_ = false;
    std::vector<FieldSent> fields_;
};

class ExportsReport : public engine::Role {
  public:
    ExportsReport() : Role(ExportsRoleArg, L"report a plugin's exports", {.captureOutput = true}) {}

    bool Serve(const engine::Fields& f) override {
        if (f.size() < 3) return false;
        Sent sent;
        const PluginCapabilities caps = QueryPluginCapabilities(
            f[0], f[1], f[2] == L"1", [](const std::wstring& message) { Send(Kind::Exception, {message}); },
            [&sent](const wchar_t* call, int field, const PluginCapabilities& sofar) {
                sent.Catch(sofar);
                const bool named = field >= 0 && static_cast<size_t>(field) < sofar.fields.size();
                Send(Kind::Calling,
                     {call, Num(field), Num(0), named ? sofar.fields[field].name : std::wstring()});
            });
        sent.Catch(caps);
        Send(Kind::Reported);
        return true;
    }
};

}  // namespace

engine::Role& ExportsRole() {
    static ExportsReport role;
    return role;
}
