// The minimal harness that bench_fuzz has afl-fuzz drive: loads the plugin as the host does,
// asks every field (every unit, full texts to their end) of the one file named, and unloads
// it. Unguarded: a fault ends this process, as afl-fuzz tells a crash by the signal.
//   fuzz_harness PLUGIN FILE
#include <cstring>
#include <string>

#include "plugin/ContPlug.h"
#include "sys/Library.h"
#include "sys/Main.h"
#include "sys/Text.h"

int ProgramMain(int argc, wchar_t** argv) {
    if (argc != 3) return 64;
    sys::Library library = sys::Library::Load(argv[1]);
    if (!library) return 2;
    const auto supported = library.Get<TContentGetSupportedField>("ContentGetSupportedField");
    const auto valueW = library.Get<TContentGetValueW>("ContentGetValueW");
    const auto value = library.Get<TContentGetValue>("ContentGetValue");
    if (!supported || (!valueW && !value)) return 2;
    if (const auto setDefault = library.Get<TContentSetDefaultParams>("ContentSetDefaultParams")) {
        TPluginDefaultParams params{};
        params.size = sizeof params;
        params.versionLow = PluginInterfaceVersionLow;
        params.versionHigh = PluginInterfaceVersionHigh;
        setDefault(&params);
    }
    std::u16string wide = sys::ToUtf16(argv[2]);
    std::string ansi;
    sys::WideToAnsi(argv[2], ansi);
    static char name[PluginBufferSize], units[PluginBufferSize];
    static unsigned char buffer[PluginBufferSize];
    auto ask = [&](int field, int unit) {
        std::memset(buffer, 0, sizeof buffer);
        return valueW ? valueW(reinterpret_cast<WdxChar*>(wide.data()), field, unit, buffer, PluginBufferSize, 0)
                      : value(ansi.data(), field, unit, buffer, PluginBufferSize, 0);
    };
    for (int field = 0; field < 1000; ++field) {
        std::memset(units, 0, sizeof units);
        const int type = supported(field, name, units, PluginBufferSize);
        if (type <= 0) break;
        if (type == ft_fulltext || type == ft_fulltextw) {
            // pieces at the count read so far, until one is no text or empty
            for (int offset = 0; offset < (1 << 20);) {
                const int result = ask(field, offset);
                size_t length = 0;
                if (result == ft_fulltext)
                    length = strnlen(reinterpret_cast<char*>(buffer), sizeof buffer);
                else if (result == ft_fulltextw)
                    while (length * 2 + 1 < sizeof buffer && (buffer[length * 2] || buffer[length * 2 + 1])) ++length;
                if (!length) break;
                offset += static_cast<int>(length);
            }
            ask(field, -1);
            continue;
        }
        int unitCount = 1;
        if (type != ft_multiplechoice)
            for (const char* u = units; *u; ++u) unitCount += *u == '|';
        for (int unit = 0; unit < unitCount; ++unit) ask(field, unit);
    }
    if (const auto unloading = library.Get<TContentPluginUnloading>("ContentPluginUnloading")) unloading();
    return 0;
}
