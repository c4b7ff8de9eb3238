// "Send to Kestrum" on the desktop: the hidden entry for every file type, the file
// managers' actions that start kestrum-share, and where cmake --install puts them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::runTool;
using testing::ScopedEnv;
using testing::TempDir;

// Checks the packaging in two stages: the source files are parsed and their values compared as
// literal text, then a real install into a temporary prefix is inspected and its helper script run
// on a temporary home. GLib reads the key files and xmllint the XML. FakeProgram and Installed set
// environment variables for the tools that runTool starts, so a test builds one of them before its
// first runTool call. The install tests need a finished build directory, because cmake --install
// copies files without building them.
const fs::path packaging = fs::path(KESTRUM_SOURCE_DIR) / "packaging";
const fs::path fileManagers = packaging / "file-managers";

// A desktop-entry style file read by GLib, as the desktops read it.
class KeyFile {
public:
    // A failed load does not throw. It leaves an empty key file, for which get() finds nothing, so
    // callers assert loaded() first and print problem().
    explicit KeyFile(const fs::path& path) : file_(g_key_file_new(), g_key_file_free) {
        GError* error = nullptr;
        loaded_ = g_key_file_load_from_file(file_.get(), path.c_str(), G_KEY_FILE_NONE, &error);
        if (error) {
            problem_ = error->message;
            g_error_free(error);
        }
    }
    bool loaded() const { return loaded_; }
    const std::string& problem() const { return problem_; }
    // Gives the raw text, with list separators such as a final ";" kept. A missing group or key is
    // nullopt, which differs from an empty value and so fails a comparison with any string.
    std::optional<std::string> get(const char* group, const char* key) const {
        gchar* value = g_key_file_get_value(file_.get(), group, key, nullptr);
        if (!value) return std::nullopt;
        std::string text(value);
        // GLib hands over a newly allocated string, which is freed once it has been copied.
        g_free(value);
        return text;
    }

private:
    std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> file_;
    bool loaded_ = false;
    std::string problem_;
};

// What an XPath expression gives on the file, without xmllint's line end.
std::string xpath(const fs::path& file, const std::string& expression) {
    // The exit status is not looked at here, so callers lint the file separately when they need to
    // know that it parses.
    std::string value = runTool({"xmllint", "--xpath", expression, file.string()}).output;
    // Takes off one newline at most; ends_with is false for empty output, so pop_back never meets
    // an empty string.
    if (value.ends_with('\n')) value.pop_back();
    return value;
}

// Looks at the owner's execute bit, not at whether the current user may run the file. stat follows
// links, and a missing path gives false.
bool executable(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

TEST(SharePackaging, TheEntryOffersKestrumShareForEveryFileAndHidesFromMenus) {
    const fs::path entry = packaging / "kestrum-share.desktop";
    const auto result = runTool({"desktop-file-validate", entry.string()});
    EXPECT_EQ(result.status, 0) << result.output;
    // The validator can print warnings and still exit with 0, so silence is checked as well as the
    // status.
    EXPECT_EQ(result.output, "");
    const KeyFile keys(entry);
    ASSERT_TRUE(keys.loaded()) << keys.problem();
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    EXPECT_EQ(keys.get(group, "Name"), "Send to Kestrum");
    EXPECT_EQ(keys.get(group, "Exec"), "kestrum-share %U");
    // NoDisplay keeps the entry out of menus but leaves it available for opening files; Hidden
    // would make it count as deleted.
    EXPECT_EQ(keys.get(group, "NoDisplay"), "true");
    // Every file type is a kind of application/octet-stream; folders are not.
    EXPECT_EQ(keys.get(group, "MimeType"), "application/octet-stream;");
    EXPECT_EQ(keys.get(group, "Icon"), "kestrum-uploader");
}

TEST(SharePackaging, TheFileManagersActionsStartKestrumShare) {
    const KeyFile dolphin(fileManagers / "dolphin-kestrum-share.desktop");
    ASSERT_TRUE(dolphin.loaded()) << dolphin.problem();
    EXPECT_EQ(dolphin.get("Desktop Entry", "Type"), "Service");
    EXPECT_EQ(dolphin.get("Desktop Entry", "MimeType"), "all/allfiles;");
    EXPECT_EQ(dolphin.get("Desktop Entry", "X-KDE-ServiceTypes"), "KonqPopupMenu/Plugin");
    // The name listed here must match the "Desktop Action sendToKestrum" group, or the menu has no
    // action to show.
    EXPECT_EQ(dolphin.get("Desktop Entry", "Actions"), "sendToKestrum;");
    EXPECT_EQ(dolphin.get("Desktop Action sendToKestrum", "Name"), "Send to Kestrum");
    EXPECT_EQ(dolphin.get("Desktop Action sendToKestrum", "Exec"), "kestrum-share %U");

    const KeyFile nemo(fileManagers / "kestrum-share.nemo_action");
    ASSERT_TRUE(nemo.loaded()) << nemo.problem();
    EXPECT_EQ(nemo.get("Nemo Action", "Name"), "Send to Kestrum");
    EXPECT_EQ(nemo.get("Nemo Action", "Exec"), "kestrum-share %U");
    // Nemo offers the action for one or more selected items, and "nodirs" below leaves folders
    // out.
    EXPECT_EQ(nemo.get("Nemo Action", "Selection"), "notnone");
    EXPECT_EQ(nemo.get("Nemo Action", "Extensions"), "nodirs;");

    const fs::path thunar = fileManagers / "thunar-send-to-kestrum.xml";
    const auto lint = runTool({"xmllint", "--noout", thunar.string()});
    EXPECT_EQ(lint.status, 0) << lint.output;
    // %F passes plain paths where the other actions pass URIs with %U; the "--" ends the options
    // before them.
    EXPECT_EQ(xpath(thunar, "string(/actions/action/command)"), "kestrum-share -- %F");
    EXPECT_EQ(xpath(thunar, "string(/actions/action/name)"), "Send to Kestrum");
    EXPECT_EQ(xpath(thunar, "count(/actions/action/directories)"), "0") << "files only";
}

// A kestrum-share on the PATH that writes its arguments, one a line.
struct FakeProgram {
    // Members are initialised in the order declared, and log and path are built from dir, so dir
    // stays first.
    TempDir dir;
    fs::path log = dir / "arguments";
    // The temporary folder goes in front so that the fake is found before an installed
    // kestrum-share, while the rest of PATH still finds sh. An unset PATH becomes "", since a
    // string cannot be built from null.
    ScopedEnv path{"PATH", dir.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
    ScopedEnv logEnv{"KESTRUM_TEST_ARGUMENTS", log.string()};

    FakeProgram() {
        const fs::path program = dir / "kestrum-share";
        // printf with %s writes arguments such as "-b.jpg" unchanged, where echo might take some
        // as options. The log is appended to, and is created by the first argument.
        testing::writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$KESTRUM_TEST_ARGUMENTS\"; done\n");
        // A program found through PATH needs its execute bit.
        fs::permissions(program, fs::perms::owner_all);
    }
    // No log means that the fake was not started or got no arguments; both read as "".
    std::string arguments() const { return fs::exists(log) ? testing::readFile(log) : ""; }
};

TEST(SharePackaging, TheNautilusScriptHandsOverTheSelectionAsItStands) {
    FakeProgram program;
    const auto result = runTool({"sh", (fileManagers / "nautilus-send-to-kestrum").string(), "a photo.jpg", "-b.jpg",
                                 "--help"});
    EXPECT_EQ(result.status, 0);
    // Names that begin with a dash stay names.
    EXPECT_EQ(program.arguments(), "--\na photo.jpg\n-b.jpg\n--help\n");
    // The run above named the script to sh, which needs no execute bit, so the bit is checked on
    // its own.
    EXPECT_TRUE(executable(fileManagers / "nautilus-send-to-kestrum"));
}

// An installed tree, and a user's home for the helper to change.
struct Installed {
    TempDir prefix;
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    // The XDG variables take precedence over HOME, so values from the tester's session would
    // otherwise lead the helper to real folders.
    ScopedEnv dataEnv{"XDG_DATA_HOME", (home / ".local/share").string()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", (home / ".config").string()};
    fs::path uca = home / ".config/Thunar/uca.xml";
    fs::path script = home / ".local/share/nautilus/scripts/Send to Kestrum";
    // Stays -1 until the install has run. ASSERT macros cannot be used in a constructor, so the
    // status is kept for each test to assert before it goes on.
    int installed = -1;

    Installed() {
        const auto result = runTool({"cmake", "--install", KESTRUM_BUILD_DIR, "--prefix", prefix.path().string()});
        installed = result.status;
        EXPECT_EQ(installed, 0) << result.output;
    }
    testing::ToolResult helper(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv{"sh", (prefix / "bin/kestrum-file-manager-actions").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runTool(argv);
    }
    // Counts our action by its unique-id at any depth, as text: "1" when present once, "0" when
    // absent.
    std::string ours() { return xpath(uca, "count(//action[unique-id='kestrum-share-send-to-kestrum'])"); }
};

TEST(SharePackaging, InstallPutsEachPieceWhereItsDesktopLooks) {
    Installed tree;
    ASSERT_EQ(tree.installed, 0);
    const fs::path& p = tree.prefix.path();
    EXPECT_TRUE(executable(p / "bin/kestrum-share"));
    EXPECT_TRUE(executable(p / "bin/kestrum-file-manager-actions"));
    EXPECT_TRUE(fs::is_regular_file(p / "share/applications/kestrum-share.desktop"));
    EXPECT_TRUE(fs::is_regular_file(p / "share/icons/hicolor/scalable/apps/kestrum-uploader.svg"));
    // KDE Frameworks 6, then 5; a service menu must be executable to be trusted in some places.
    EXPECT_TRUE(executable(p / "share/kio/servicemenus/kestrum-share.desktop"));
    EXPECT_TRUE(executable(p / "share/kservices5/ServiceMenus/kestrum-share.desktop"));
    EXPECT_TRUE(fs::is_regular_file(p / "share/nemo/actions/kestrum-share.nemo_action"));
    EXPECT_TRUE(executable(p / "share/kestrum-uploader/file-managers/nautilus-send-to-kestrum"));
    EXPECT_TRUE(fs::is_regular_file(p / "share/kestrum-uploader/file-managers/thunar-send-to-kestrum.xml"));
    // The installed program answers.
    const auto help = runTool({(p / "bin/kestrum-share").string(), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("usage: kestrum-share FILE_OR_URI...")) << help.output;
}

TEST(SharePackaging, TheHelperAddsAndRemovesTheUsersActions) {
    Installed tree;
    ASSERT_EQ(tree.installed, 0);
    // This first run starts without a uca.xml, so the helper has to create the list as well as the
    // script.
    ASSERT_EQ(tree.helper().status, 0);
    EXPECT_TRUE(executable(tree.script));
    EXPECT_EQ(runTool({"xmllint", "--noout", tree.uca.string()}).status, 0);
    EXPECT_EQ(tree.ours(), "1");

    // Thunar's own list: ours joins it once, however often the helper runs.
    testing::writeFile(tree.uca, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
                                 "\t<icon>utilities-terminal</icon>\n\t<name>Open Terminal Here</name>\n"
                                 "\t<unique-id>1234-1</unique-id>\n\t<command>exo-open --launch TerminalEmulator</command>\n"
                                 "\t<patterns>*</patterns>\n\t<directories/>\n</action>\n</actions>\n");
    ASSERT_EQ(tree.helper().status, 0);
    // The list written above lacks our action: the first run takes the count from 0 to 1, and this
    // second one must leave it at 1.
    ASSERT_EQ(tree.helper().status, 0);
    EXPECT_EQ(runTool({"xmllint", "--noout", tree.uca.string()}).status, 0);
    EXPECT_EQ(tree.ours(), "1");
    // The user's action keeps first place and ours follows it.
    EXPECT_EQ(xpath(tree.uca, "string(/actions/action[1]/name)"), "Open Terminal Here");
    EXPECT_EQ(xpath(tree.uca, "string(/actions/action[2]/command)"), "kestrum-share -- %F");

    ASSERT_EQ(tree.helper({"--remove"}).status, 0);
    EXPECT_FALSE(fs::exists(tree.script));
    EXPECT_EQ(runTool({"xmllint", "--noout", tree.uca.string()}).status, 0);
    EXPECT_EQ(tree.ours(), "0");
    // Removal takes the list from two actions to one.
    EXPECT_EQ(xpath(tree.uca, "count(/actions/action)"), "1") << "the user's own action stays";

    // A file it cannot understand is left alone.
    testing::writeFile(tree.uca, "not a list of actions\n");
    // Status 1 reports a list that was refused, and the next check shows its text unchanged; an
    // unknown option gives 2 instead.
    EXPECT_EQ(tree.helper().status, 1);
    EXPECT_EQ(testing::readFile(tree.uca), "not a list of actions\n");
    EXPECT_EQ(tree.helper({"--bogus"}).status, 2);
}

}  // namespace
}  // namespace kestrum
