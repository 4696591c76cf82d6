// Double Commander's plugin list: the XML shapes it writes and tolerates, its path expansion
// and where it looks for its configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/Unix/ConsolePlugins.h"
#include "host/DcConfig.h"

namespace fs = std::filesystem;

namespace {

// Owns one temporary folder for as long as a test needs it: the constructor makes it under a
// random name and the destructor deletes it with its contents. Copying is deleted because two
// owners would remove the same folder.
class Scratch {
  public:
    Scratch() {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("vx-dc-" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    ~Scratch() {
        // The overload with an error_code reports a failure there instead of throwing; an
        // exception leaving a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string operator/(const std::string& name) const { return (dir_ / name).string(); }
    // Creates the folders on the way, so a name such as "cfg/doublecmd.xml" works at once. An
    // existing file is replaced, and binary mode keeps line ends and UTF-8 bytes as given. The
    // stream is a temporary that closes at the end of its statement, so the text is written out
    // before the path is returned.
    std::string Write(const std::string& name, const std::string& text) const {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

  private:
    fs::path dir_;
};

// Puts the entries into the document as they are, which lets a case insert comments, other
// elements or incomplete entries between the well-formed ones.
std::string Xml(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd DCVersion=\"1.0.10\" ConfigVersion=\"13\">\n"
           "  <Plugins>\n    <WdxPlugins>\n" +
           entries + "    </WdxPlugins>\n  </Plugins>\n</doublecmd>\n";
}

// Nothing is escaped here: a caller that wants an ampersand in a value writes the entity itself.
// An empty argument still gives an empty element, which the reader treats differently from a
// missing one: XmlShapes expects "wdx" for an empty Name and Path, but "invalid" when either
// element is absent.
std::string Entry(const std::string& name, const std::string& path, const std::string& detect) {
    return "<WdxPlugin><Name>" + name + "</Name><Path>" + path + "</Path><DetectString>" + detect +
           "</DetectString></WdxPlugin>\n";
}

TEST(DcConfigTest, ExpansionAsDoubleCommanderDoesIt) {
    // COMMANDER_PATH has a value other than the folder passed to ExpandPath, so the case that uses
    // it as a variable shows which of the two wins. EMPTY is defined without a value and is
    // replaced by nothing, unlike an undefined name, which stays in the path.
    const std::vector<std::string> env = {"HOME=/home/u", "VX_SUB=deep", "COMMANDER_PATH=/elsewhere", "EMPTY="};
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"%commander_path%/plugins/wdx/deb_wdx/deb_wdx.wdx", "/usr/lib/doublecmd/plugins/wdx/deb_wdx/deb_wdx.wdx"},
        {"%COMMANDER_PATH%\\plugins\\wdx\\a.wdx", "/usr/lib/doublecmd/plugins/wdx/a.wdx"},  // DC 1.1 writes it so
        {"%Commander_Path%/x/%commander_path%/y.wdx", "/usr/lib/doublecmd/x/usr/lib/doublecmd/y.wdx"},
        {"%DC_CONFIG_PATH%/p.wdx", "/home/u/.config/doublecmd/p.wdx"},
        {"$HOME/plugins/$vx_sub/p.wdx", "/home/u/plugins/deep/p.wdx"},  // any case
        {"$HOMEX/p.wdx", "/home/uX/p.wdx"},                              // no word boundary
        {"${HOME}/p.wdx", "/cwd/${HOME}/p.wdx"},                         // no braces
        {"$UNDEFINED/p.wdx", "/cwd/$UNDEFINED/p.wdx"},
        {"$COMMANDER_PATH/p.wdx", "/usr/lib/doublecmd/p.wdx"},  // its own value, not the caller's
        {"$EMPTY/p.wdx", "/p.wdx"},
        {"plugins/../wdx/./p.wdx", "/cwd/wdx/p.wdx"},
        {"~/p.wdx", "/cwd/~/p.wdx"},
        {"p.wdx", "p.wdx"},  // no '/': left to the loader's search
        {"/opt/p.wdx", "/opt/p.wdx"},
    };
    // The program folder is passed with a trailing slash and the configuration folder without, and
    // both must join with a single one. The current folder matters after the replacements:
    // "$EMPTY/p.wdx" has become "/p.wdx" by then and is absolute, while "plugins/../wdx/./p.wdx"
    // turns into "/cwd/wdx/p.wdx" with its dot parts resolved.
    for (const auto& c : cases)
        EXPECT_EQ(dc::ExpandPath(c.path, "/usr/lib/doublecmd/", "/home/u/.config/doublecmd", env, "/cwd"), c.expected)
            << c.path;
}

TEST(DcConfigTest, VariablesAreReplacedInTheEnvironmentsOrder) {
    // the value of A holds $B: replaced again only when B comes after A
    EXPECT_EQ(dc::ExpandPath("$A", "/dc", "/cfg", {"A=$B", "B=x"}, "/cwd"), "x");
    // B has its turn first and finds nothing in "$A"; A then puts in "$B", which no later variable
    // replaces. The result holds no slash, so the current folder is not added either.
    EXPECT_EQ(dc::ExpandPath("$A", "/dc", "/cfg", {"B=x", "A=$B"}, "/cwd"), "$B");
    // a value holding its own name is not replaced again
    EXPECT_EQ(dc::ExpandPath("$A", "/dc", "/cfg", {"A=$A$A"}, "/cwd"), "$A$A");
}

// In the expected strings, path is the text from the file and fn the expanded form. A script is
// told by its extension without regard to case (.LUA). An entry is invalid when Name or Path is
// missing as an element, attributes of those names do not count, and an invalid entry gets no fn.
TEST(DcConfigTest, XmlShapes) {
    const struct {
        const char* what;
        std::string xml;
        std::vector<std::string> expected;  // kind|name|path|detect|fn per entry
    } cases[] = {
        {"Debian's defaults",
         Xml(Entry("deb_wdx", "%commander_path%/plugins/wdx/deb_wdx/deb_wdx.wdx", "EXT=\"DEB\"") +
             Entry("audioinfo", "%COMMANDER_PATH%/plugins/wdx/audioinfo/audioinfo.wdx",
                   "(EXT=\"MP3\") | (EXT=\"WAV\")")),
         {"wdx|deb_wdx|%commander_path%/plugins/wdx/deb_wdx/deb_wdx.wdx|EXT=\"DEB\"|/dc/plugins/wdx/deb_wdx/deb_wdx.wdx",
          "wdx|audioinfo|%COMMANDER_PATH%/plugins/wdx/audioinfo/audioinfo.wdx|(EXT=\"MP3\") | "
          "(EXT=\"WAV\")|/dc/plugins/wdx/audioinfo/audioinfo.wdx"}},
        {"entities and UTF-8",
         Xml(Entry("Grüße &amp; co", "/opt/Grüße/g.wdx", "EXT=&quot;TXT&quot; &amp; SIZE&gt;0")),
         {"wdx|Grüße & co|/opt/Grüße/g.wdx|EXT=\"TXT\" & SIZE>0|/opt/Grüße/g.wdx"}},
        {"no detect string, a Lua script, entries without Name or Path",
         Xml("<WdxPlugin><Name>nodetect</Name><Path>/p/n.wdx</Path></WdxPlugin>\n" +
             Entry("script", "/p/s.LUA", "") + "<WdxPlugin><Path>/p/x.wdx</Path></WdxPlugin>\n" +
             "<WdxPlugin><Name>nopath</Name></WdxPlugin>\n" + "<WdxPlugin Name=\"attr\" Path=\"/p/a.wdx\"/>\n" +
             Entry("empty", "", "")),
         {"wdx|nodetect|/p/n.wdx||/p/n.wdx", "lua|script|/p/s.LUA||/p/s.LUA", "invalid||/p/x.wdx||",
          "invalid|nopath|||", "invalid||||", "wdx|empty|||"}},
        {"other elements between the entries are not entries",
         Xml("<!-- c -->\n<WcxPlugin Enabled=\"True\"><Path>/p/z.wcx</Path></WcxPlugin>\n" +
             Entry("one", "/p/1.wdx", "")),
         {"wdx|one|/p/1.wdx||/p/1.wdx"}},
        {"no WdxPlugins", "<?xml version=\"1.0\"?><doublecmd><Plugins/></doublecmd>", {}},
        {"another root",
         "<?xml version=\"1.0\"?><config><Plugins><WdxPlugins>" + Entry("x", "/x.wdx", "") +
             "</WdxPlugins></Plugins></config>",
         {}},
    };
    Scratch s;
    for (const auto& c : cases) {
        const std::string file = s.Write("doublecmd.xml", c.xml);
        std::vector<dc::WdxEntry> entries;
        std::string error;
        // A well-formed document without the plugin list, or with another root element, is a
        // success with no entries. Failure is for files that cannot be read or parsed, as
        // UnreadableFilesSayWhy checks.
        ASSERT_TRUE(dc::ReadWdxPlugins(file, "/dc", entries, error)) << c.what << ": " << error;
        std::vector<std::string> got;
        // The joined text is compared whole and not split again, because a detect string may hold
        // the separator itself, as the audioinfo one does.
        for (const auto& e : entries)
            got.push_back(std::string(dc::KindName(e.kind)) + "|" + e.name + "|" + e.path + "|" + e.detect + "|" + e.fn);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(DcConfigTest, UnreadableFilesSayWhy) {
    Scratch s;
    std::vector<dc::WdxEntry> entries;
    std::string error;
    EXPECT_FALSE(dc::ReadWdxPlugins(s / "missing.xml", "/dc", entries, error));
    EXPECT_NE(error.find("no Double Commander configuration"), std::string::npos) << error;
    // The elements are left open, so parsing fails when the text ends; the message must name the
    // file and the byte position.
    EXPECT_FALSE(dc::ReadWdxPlugins(s.Write("bad.xml", "<doublecmd><Plugins>\n<WdxPlugins>"), "/dc", entries, error));
    EXPECT_NE(error.find("bad.xml"), std::string::npos) << error;
    EXPECT_NE(error.find("at byte"), std::string::npos) << error;
    EXPECT_FALSE(dc::ReadWdxPlugins(s / "", "/dc", entries, error));  // a folder
}

TEST(DcConfigTest, PathsAreRelativeToTheCurrentFolderAndConfigFolder) {
    Scratch s;
    const std::string file =
        s.Write("cfg/doublecmd.xml", Xml(Entry("rel", "plugins/r.wdx", "") + Entry("cfg", "%dc_config_path%/c.wdx", "")));
    // The current folder belongs to the whole process. It is put back before the first ASSERT,
    // because a failing ASSERT leaves the test at once and Scratch would then delete the folder
    // the process still stands in.
    const fs::path was = fs::current_path();
    fs::current_path(s / "");
    std::vector<dc::WdxEntry> entries;
    std::string error;
    const bool ok = dc::ReadWdxPlugins("cfg/doublecmd.xml", "/dc", entries, error);
    fs::current_path(was);
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(entries.size(), 2u);
    // The temporary folder may itself be reached through a link, and the system reports the
    // current folder with links resolved; canonical brings the expectation to the same form.
    // %dc_config_path% stands for the folder of the file that was read, here cfg.
    const std::string root = fs::canonical(s / "").string();
    EXPECT_EQ(entries[0].fn, root + "/plugins/r.wdx");
    EXPECT_EQ(entries[1].fn, root + "/cfg/c.wdx");
    // The name is matched without case, and the result points into the vector itself, so it must
    // not be kept once the vector changes.
    EXPECT_EQ(dc::FindByName(entries, "CFG"), &entries[1]);
    EXPECT_EQ(dc::FindByName(entries, "none"), nullptr);
    (void)file;
}

// The cases go down the ranking, and the upper ones also hold candidates of lower rank that must
// lose: the settings marker is tried with doublecmd.inf beside the executable as well. A global
// file that says False is passed over although it exists.
TEST(DcConfigTest, LookupOrder) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;  // beside the executable
        const char* configArg;
        const char* xdg;
        const char* expectedFile;  // relative to the scratch folder
        const char* expectedHow;
    } cases[] = {
        {"--config wins", {{"doublecmd.inf", ""}}, "/x/my.xml", "xdg", "/x/my.xml", "--config"},
        {"DC 1.1 portable", {{"settings/doublecmd.inf", ""}, {"doublecmd.inf", ""}}, "", "xdg",
         "dc/settings/doublecmd.xml", "portable (settings/doublecmd.inf)"},
        {"DC 1.0 portable", {{"doublecmd.inf", ""}}, "", "xdg", "dc/doublecmd.xml", "portable (doublecmd.inf)"},
        {"the global file says portable",
         {{"doublecmd.xml", "<doublecmd><Configuration><UseConfigInProgramDir>True</UseConfigInProgramDir>"
                            "</Configuration></doublecmd>"}},
         "", "xdg", "dc/doublecmd.xml", "portable (UseConfigInProgramDir)"},
        {"the global file says not portable",
         {{"doublecmd.xml", "<doublecmd><Configuration><UseConfigInProgramDir>False</UseConfigInProgramDir>"
                            "</Configuration></doublecmd>"}},
         "", "xdg", "xdg/doublecmd/doublecmd.xml", "user"},
        {"XDG_CONFIG_HOME", {}, "", "xdg", "xdg/doublecmd/doublecmd.xml", "user"},
        {"no XDG_CONFIG_HOME: ~/.config", {}, "", "", "home/.config/doublecmd/doublecmd.xml", "user"},
    };
    for (const auto& c : cases) {
        Scratch s;
        fs::create_directories(s / "dc");
        for (const auto& [name, text] : c.files) s.Write(std::string("dc/") + name, text);
        // An empty xdg has to stay an empty string. Joined to the scratch folder it would become
        // that folder's path and count as set, and the fallback to .config under home would go
        // untested.
        const dc::ConfigPlace place =
            dc::FindConfig(c.configArg, s / "dc", *c.xdg ? s / c.xdg : "", s / "home");
        const std::string expected = c.expectedFile[0] == '/' ? c.expectedFile : s / c.expectedFile;
        EXPECT_EQ(place.file, expected) << c.what;
        EXPECT_EQ(place.how, c.expectedHow) << c.what;
    }
}

TEST(DcConfigTest, CommanderPathFollowsTheLinksToTheExecutable) {
    Scratch s;
    // The file is empty and has no execute permission; the search takes it all the same. It is
    // reached through the link in bin, so the expected folder is the one the link leads to, not
    // bin.
    s.Write("lib/doublecmd/doublecmd", "");
    fs::create_directories(s / "bin");
    fs::create_symlink(s / "lib/doublecmd/doublecmd", s / "bin/doublecmd");
    const std::string real = fs::canonical(s / "lib/doublecmd").string();
    EXPECT_EQ(dc::CommanderPath("", "/nonexistent:" + (s / "bin")), real);  // found on PATH
    EXPECT_EQ(dc::CommanderPath(s / "bin/doublecmd", ""), real);            // named
    EXPECT_EQ(dc::CommanderPath("", "/nonexistent"), "/usr/lib/doublecmd");  // Debian's place
}

TEST(DcConfigTest, PluginsCommandListsTheFileItFinds) {
    Scratch s;
    s.Write("xdg/doublecmd/doublecmd.xml",
            Xml(Entry("deb_wdx", "%commander_path%/plugins/wdx/deb_wdx/deb_wdx.wdx", "EXT=\"DEB\"") +
                Entry("Grüße", "/opt/g\tx.wdx", "line1\nline2") + Entry("script", "/p/s.lua", "") +
                "<WdxPlugin><Path>/p/x.wdx</Path></WdxPlugin>\n"));
    s.Write("other.xml", Xml(Entry("only", "/o.wdx", "")));
    // Its presence makes dc the value of %commander_path% in the listings, except where --dc-exe
    // names another program.
    s.Write("dc/doublecmd", "");
    const DcPluginsEnv env{s / "xdg", s / "home", s / "dc"};
    const std::string dcDir = fs::canonical(s / "dc").string();
    // Without --all, Lua scripts and invalid entries are left out, and the tab-separated form has
    // no heading lines. Tabs and line breaks inside a value are written as \t and \n, so an entry
    // stays on one line and its columns can be told apart. A missing configuration gives exit code
    // 2, with text in err and none in out.
    const struct {
        DcPluginsOptions options;
        std::string joined;  // the options as the command line gives them, for the messages
        int exitCode;
        std::string out, err;
    } cases[] = {
        {{},
         "",
         0,
         "Plugin   fn\n"
         "-------  --\n"
         "deb_wdx  " + dcDir + "/plugins/wdx/deb_wdx/deb_wdx.wdx\n"
         "Grüße    /opt/g\\tx.wdx\n",  // lined up by characters
         ""},
        {{false, true, "", ""}, "--format tsv", 0,
         "deb_wdx\t" + dcDir + "/plugins/wdx/deb_wdx/deb_wdx.wdx\nGrüße\t/opt/g\\tx.wdx\n", ""},
        {{true, true, "/usr/lib/doublecmd/doublecmd", ""},
         "--all --format tsv --dc-exe /usr/lib/doublecmd/doublecmd",
         0,
         "1\twdx\tdeb_wdx\t%commander_path%/plugins/wdx/deb_wdx/deb_wdx.wdx\t"
         "/usr/lib/doublecmd/plugins/wdx/deb_wdx/deb_wdx.wdx\tEXT=\"DEB\"\n"
         "2\twdx\tGrüße\t/opt/g\\tx.wdx\t/opt/g\\tx.wdx\tline1\\nline2\n"
         "3\tlua\tscript\t/p/s.lua\t/p/s.lua\t\n"
         "4\tinvalid\t\t/p/x.wdx\t\t\n",
         ""},
        {{false, false, "", s / "other.xml"}, "--config other.xml", 0, "Plugin  fn\n------  --\nonly    /o.wdx\n", ""},
        {{false, false, "", s / "none.xml"}, "--config none.xml", 2, "",
         "vexlorc: no Double Commander configuration \"" + (s / "none.xml") + "\"\n"},
    };
    // (its usage problems, exit 64, are the command line's: console_test)
    for (const auto& c : cases) {
        std::string out, err;
        EXPECT_EQ(DcPluginsCommand(c.options, env, out, err), c.exitCode) << c.joined;
        EXPECT_EQ(out, c.out) << c.joined;
        EXPECT_EQ(err, c.err) << c.joined;
    }
    // the table with --all: each column starts at the same character in every line
    std::string out, err;
    ASSERT_EQ(DcPluginsCommand({true, false, "", ""}, env, out, err), 0);
    // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top bits and are
    // skipped. "Grüße" is 7 bytes but 5 characters, so byte positions would differ in columns that
    // do line up.
    auto chars = [](const std::string& s, size_t bytes) {
        size_t n = 0;
        for (size_t i = 0; i < bytes; ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
        return n;
    };
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    // The heading, the rule and four entries, the Lua script and the invalid one among them.
    ASSERT_EQ(lines.size(), 6u) << out;
    EXPECT_EQ(lines[0].rfind("Index  Kind     Name     Path", 0), 0u) << out;
    const size_t fnAt = chars(lines[0], lines[0].find("fn"));
    // In this row the path and fn columns hold the same text, so the search runs from the end to
    // reach the second. The deb_wdx row can be searched from the start for dcDir, because its path
    // column still shows %commander_path%.
    EXPECT_EQ(chars(lines[3], lines[3].rfind("/opt/g")), fnAt) << out;
    EXPECT_EQ(chars(lines[2], lines[2].find(dcDir)), fnAt) << out;
    EXPECT_EQ(lines[5].substr(0, 16), "4      invalid  ") << out;
}

// A name that matches no wdx entry is not an error: it is handed back as a path with result 0, and
// ini is still set to wdx.ini beside the configuration. Of two entries whose names differ in case
// alone, the first in file order wins. A missing configuration gives 2 and the same message as the
// listing.
TEST(DcConfigTest, FieldsTakesAPluginByItsName) {
    Scratch s;
    const std::string config = s.Write("cfg/doublecmd.xml", Xml(Entry("Deb_Wdx", "/p/deb.wdx", "") +
                                                                Entry("deb_wdx", "/p/second.wdx", "") +
                                                                Entry("script", "/p/s.lua", "")));
    const DcPluginsEnv env{"", s / "home", ""};
    const std::string ini = fs::absolute(s / "cfg/wdx.ini").lexically_normal().string();
    const struct {
        const char* plugin;
        const char* path;
    } cases[] = {
        {"deb_wdx", "/p/deb.wdx"},  // the first one, without case
        {"DEB_WDX", "/p/deb.wdx"},
        {"script", "script"},        // a Lua script is no library: taken as a path
        {"./x.wdx", "./x.wdx"},
    };
    for (const auto& c : cases) {
        DcPluginChoice choice;
        std::string err;
        ASSERT_EQ(DcChoosePlugin(config, "", env, c.plugin, choice, err), 0) << err;
        EXPECT_EQ(choice.path, c.path) << c.plugin;
        EXPECT_EQ(choice.ini, ini) << c.plugin;
    }
    DcPluginChoice choice;
    std::string err;
    EXPECT_EQ(DcChoosePlugin(s / "cfg/none.xml", "", env, "deb_wdx", choice, err), 2);
    EXPECT_EQ(err, "vexlorc: no Double Commander configuration \"" + (s / "cfg/none.xml") + "\"\n");
}

}  // namespace
