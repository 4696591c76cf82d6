// The console's command line, read with CLI11: each command a subcommand, and every usage
// problem worded as the console has always worded it, the first one in the order of the
// arguments winning (CLI11 would name a stray argument only once all is read).
#pragma once
#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A usage problem, as Usage() prints it.
struct UsageProblem {
    std::wstring text;
};

// One command's options; what no option takes is its positional arguments, in the order given.
class CommandOptions {
  public:
    enum class Stray {
        Positional,  // a word without a leading "-" is positional, one with it an unknown option
        Argument,    // the command takes no positional arguments: "unknown argument X"
        PassOn,      // everything after the command goes to it as it came (it reads it itself)
    };
    CommandOptions(CLI::App& root, CLI::App& app, Stray stray);

    void Flag(const std::wstring& name, const std::string& help, std::function<void()> set);
    // A flag that, once reached, ends the reading of the line: the command is then `run`.
    void Final(const std::wstring& name, const std::string& help, std::function<int()> run);
    // `take` returns the problem with the value (empty: none); `missing` is the problem when
    // the value is missing at the end of the line. As before, the word after the option is
    // its value even when it starts with "-".
    void Value(const std::wstring& name, const std::string& valueName, const std::string& help, std::wstring missing,
               std::function<std::wstring(const std::wstring&)> take);

    const std::vector<std::wstring>& positional() const { return positional_; }
    // The arguments after the command's name (Stray::PassOn), UTF-8.
    std::vector<std::string> passed() const { return app_.remaining(); }

    // What runs the command once the line is read.
    std::function<int()> run;

  private:
    friend class CommandLine;
    // The first argument before the one read now that no option takes and that is no
    // positional argument; empty when there is none.
    std::wstring StrayBefore() const;
    // Sorts what no option took into positional arguments; the problem when one is none.
    std::wstring TakePositional();

    CLI::App& root_;
    CLI::App& app_;
    const Stray stray_;
    std::vector<std::wstring> positional_;
    std::vector<std::pair<std::string, std::wstring>> missing_;  // option name, problem
};

class CommandLine {
  public:
    // `version`: the text of --version. --help prints UsageText(), COMMAND --help the
    // command's lines of it and its options.
    explicit CommandLine(const std::string& version);

    CommandOptions& Command(const std::string& name, const std::string& help,
                            CommandOptions::Stray stray = CommandOptions::Stray::Positional);

    // Reads the arguments after the program's name and runs the command they name; a usage
    // problem exits with 64 after the problem and the usage text on stderr.
    int Run(int argc, wchar_t** argv);

  private:
    CLI::App root_;
    std::vector<std::unique_ptr<CommandOptions>> commands_;
};
