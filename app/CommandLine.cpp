#include "app/CommandLine.h"

#include "app/Console.h"
#include "sys/Text.h"

namespace {

using sys::Utf8ToWide;
using sys::WideToUtf8;

// Thrown by a Final flag: its command's exit code.
struct Finished {
    int code;
};

bool LooksLikeOption(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

// A command's lines of the usage text, the first one starting "usage: ", so that its help
// shows the same synopsis as every usage problem.
class SynopsisFormatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App* app, std::string) const override {
        const std::string usage = WideToUtf8(UsageText());
        const std::string head = "vexlorc " + app->get_name();
        std::string out;
        bool inside = false;
        for (size_t start = 0; start < usage.size();) {
            size_t end = usage.find('\n', start);
            if (end == std::string::npos) end = usage.size();
            const std::string line = usage.substr(start, end - start);
            start = end + 1;
            const size_t text = line.find_first_not_of(' ', line.rfind("usage: ", 0) == 0 ? 7 : 0);
            if (text == std::string::npos || line.compare(0, 11, "exit codes:") == 0) {
                inside = false;
                continue;
            }
            const bool synopsis = line.compare(text, 8, "vexlorc ") == 0;
            if (synopsis)
                inside = line.compare(text, head.size(), head) == 0 &&
                         (line.size() == text + head.size() || line[text + head.size()] == ' ');
            if (inside) out += (out.empty() ? "usage: " + line.substr(7) : line) + "\n";
        }
        return out;
    }
};

}  // namespace

CommandOptions::CommandOptions(CLI::App& root, CLI::App& app, Stray stray) : root_(root), app_(app), stray_(stray) {
    // what no option takes stays in the order given: positional arguments, unknown options
    app_.allow_extras();
    if (stray_ == Stray::PassOn) app_.prefix_command();
}

void CommandOptions::Flag(const std::wstring& name, const std::string& help, std::function<void()> set) {
    app_.add_flag_callback(WideToUtf8(name), std::move(set), help);
}

void CommandOptions::Final(const std::wstring& name, const std::string& help, std::function<int()> run) {
    app_.add_option(
            WideToUtf8(name),
            [this, run = std::move(run)](const CLI::results_t&) -> bool {
                if (const std::wstring problem = StrayBefore(); !problem.empty()) throw UsageProblem{problem};
                throw Finished{run()};
            },
            help)
        ->expected(0)
        ->trigger_on_parse();
}

void CommandOptions::Value(const std::wstring& name, const std::string& valueName, const std::string& help,
                           std::wstring missing, std::function<std::wstring(const std::wstring&)> take) {
    const std::string key = WideToUtf8(name);
    missing_.emplace_back(key, std::move(missing));
    app_.add_option(
            key,
            [this, take = std::move(take)](const CLI::results_t& values) {
                std::wstring problem = StrayBefore();
                if (problem.empty()) problem = take(Utf8ToWide(values.empty() ? std::string() : values.back()));
                if (!problem.empty()) throw UsageProblem{problem};
                return true;
            },
            help)
        ->type_name(valueName)
        ->trigger_on_parse();  // each value when it comes: the first problem in the line wins, the last value
}

std::wstring CommandOptions::StrayBefore() const {
    if (const auto before = root_.remaining(); !before.empty()) return L"unknown command " + Utf8ToWide(before[0]);
    for (const std::string& a : app_.remaining())
        if (stray_ == Stray::Argument) {
            return L"unknown argument " + Utf8ToWide(a);
        } else if (stray_ == Stray::Positional && LooksLikeOption(a)) {
            return L"unknown option " + Utf8ToWide(a);
        }
    return L"";
}

std::wstring CommandOptions::TakePositional() {
    if (std::wstring problem = StrayBefore(); !problem.empty()) return problem;
    if (stray_ == Stray::Positional)
        for (const std::string& a : app_.remaining()) positional_.push_back(Utf8ToWide(a));
    return L"";
}

CommandLine::CommandLine(const std::string& version) : root_("", "vexlorc") {
    root_.formatter(std::make_shared<SynopsisFormatter>());
    root_.require_subcommand(0, 1);  // so that a positional argument named like a command stays one
    root_.set_version_flag("--version", version, "Print the program's name and version");
    // `vexlorc help`: the usage text, as --help
    CommandOptions& help = Command("help", "", CommandOptions::Stray::PassOn);
    help.app_.group("");
    help.run = [] {
        Out(UsageText());
        return ExitOk;
    };
}

CommandOptions& CommandLine::Command(const std::string& name, const std::string& help, CommandOptions::Stray stray) {
    CLI::App* app = root_.add_subcommand(name, help);
    commands_.push_back(std::make_unique<CommandOptions>(root_, *app, stray));
    return *commands_.back();
}

int CommandLine::Run(int argc, wchar_t** argv) {
    std::vector<std::string> args;  // CLI11 takes them from the back
    for (int i = argc - 1; i >= 1; --i) args.push_back(WideToUtf8(argv[i]));
    const std::string last = args.empty() ? std::string() : args.front();
    const std::vector<std::string> given = args;  // CLI11 consumes `args`
    CommandOptions* chosen = nullptr;
    auto choose = [&] {
        for (const auto& c : commands_)
            if (c->app_.parsed()) chosen = c.get();
    };
    try {
        root_.parse(args);
    } catch (const UsageProblem& p) {
        return Usage(p.text);
    } catch (const Finished& f) {
        return f.code;
    } catch (const CLI::CallForHelp&) {
        choose();
        Out(root_.get_help_ptr()->count() || !chosen ? UsageText() : Utf8ToWide(root_.help()));
        return ExitOk;
    } catch (const CLI::CallForVersion& v) {
        Out(Utf8ToWide(v.what()) + L"\n");
        return ExitOk;
    } catch (const CLI::ParseError& e) {
        // An option without its value: every option takes the word after it, so only the
        // last word can lack one ("--option" at the end, or "--option=" anywhere).
        choose();
        if (chosen) {
            if (const std::wstring stray = chosen->StrayBefore(); !stray.empty()) return Usage(stray);
            for (const auto& [name, problem] : chosen->missing_)
                if (name == last) return Usage(problem);
            for (const std::string& a : given)
                for (const auto& [name, problem] : chosen->missing_)
                    if (a == name + "=") return Usage(problem);
        }
        if (const auto stray = root_.remaining(); !stray.empty()) return Usage(L"unknown command " + Utf8ToWide(stray[0]));
        return Usage(Utf8ToWide(e.what()));
    }
    if (const auto stray = root_.remaining(); !stray.empty()) return Usage(L"unknown command " + Utf8ToWide(stray[0]));
    choose();
    if (!chosen) return Usage(L"no command given");
    if (const std::wstring problem = chosen->TakePositional(); !problem.empty()) return Usage(problem);
    return chosen->run();
}
