/*
 * Checks how command-line arguments become items to upload and how a load that fails explains
 * itself. The first two tests work on the text of the arguments alone: ItemProvider::fromArgument
 * splits each into path and name, and commonFolderName looks for one parent folder. The load tests
 * build real entries in a temporary folder and pass the provider on to ItemLoader::load, which
 * gives an UploadItem or throws a LoadError with a code and a description. The permission test
 * runs its load in a child process, since the result depends on which user asks.
 */
#include "share/item_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "share/item_provider.h"
#include "support/child_processes.h"
#include "support/temp_dir.h"
#include "support/thrown_by.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ItemProvider, ArgumentsAsPathsURIsOrUnsupported) {
    struct Case {
        std::string argument;
        std::optional<fs::path> path;
        std::string name;
    };
    // Relative arguments are expected below the current folder, so it is read at run time and the
    // table holds wherever the tests are started.
    const fs::path here = fs::current_path();
    // Escapes are decoded only in file URIs: a%20b%23c.jpg becomes "a b#c.jpg", while a bare #
    // makes the URI unsupported. An escaped slash or null byte is refused, because decoding it
    // would change where the path splits or ends. A colon alone makes no URI, so a:b.jpg stays a
    // relative path.
    const Case cases[] = {
        {"/home/ann/IMG_1.jpg", "/home/ann/IMG_1.jpg", "IMG_1.jpg"},
        {"/home/ann/Holidays/", "/home/ann/Holidays", "Holidays"},
        {"relative/a b.mov", here / "relative/a b.mov", "a b.mov"},
        {"a:b.jpg", here / "a:b.jpg", "a:b.jpg"},
        {"file:///home/ann/a%20b%23c.jpg", "/home/ann/a b#c.jpg", "a b#c.jpg"},
        {"FILE://localhost/tmp/%C3%A9t%C3%A9.png", "/tmp/\u00e9t\u00e9.png", "\u00e9t\u00e9.png"},
        {"file:/tmp/x.jpg", "/tmp/x.jpg", "x.jpg"},
        {"file://LocalHost/tmp/x%2ey.jpg", "/tmp/x.y.jpg", "x.y.jpg"},
        // Not a local file: reported as it was given.
        {"file://server/share/x.jpg", std::nullopt, "file://server/share/x.jpg"},
        {"file:///tmp/x.jpg#frag", std::nullopt, "file:///tmp/x.jpg#frag"},
        {"file:///tmp/bad%zz.jpg", std::nullopt, "file:///tmp/bad%zz.jpg"},
        {"file:///tmp/cut%4", std::nullopt, "file:///tmp/cut%4"},
        {"file:///tmp/nul%00.jpg", std::nullopt, "file:///tmp/nul%00.jpg"},
        {"file:///tmp/x%2Fy.jpg", std::nullopt, "file:///tmp/x%2Fy.jpg"},
        {"file:relative.jpg", std::nullopt, "file:relative.jpg"},
        {"https://example.com/a.jpg", std::nullopt, "https://example.com/a.jpg"},
        {"smb://nas/photos/a.jpg", std::nullopt, "smb://nas/photos/a.jpg"},
        {"/", "/", "/"},
    };
    for (const auto& c : cases) {
        const auto provider = ItemProvider::fromArgument(c.argument);
        EXPECT_EQ(provider.path, c.path) << c.argument;
        EXPECT_EQ(provider.name(), c.name) << c.argument;
        // The argument is kept as typed, even where path and name come from its decoded form.
        EXPECT_EQ(provider.argument, c.argument);
    }
}

TEST(ItemProvider, TitleIsTheFolderThatHoldsEveryItem) {
    const auto title = [](std::vector<std::string> arguments) {
        std::vector<ItemProvider> providers;
        for (const auto& argument : arguments) providers.push_back(ItemProvider::fromArgument(argument));
        return commonFolderName(providers);
    };
    // Three spellings of one folder: the URI's %20 is decoded and the x/.. step is folded away
    // before the parents are compared.
    EXPECT_EQ(title({"/p/Holidays 2025/a.jpg", "file:///p/Holidays%202025/b.mov", "/p/x/../Holidays 2025/c.png"}),
              "Holidays 2025");
    // The folder's name has a space at either end, and the title drops both.
    EXPECT_EQ(title({"/p/ Padded /a.jpg"}), "Padded");
    EXPECT_EQ(title({"/p/A/a.jpg", "/p/B/b.jpg"}), std::nullopt);
    // Both parents are called A, but one item without a local path is enough to leave no title.
    EXPECT_EQ(title({"/p/A/a.jpg", "https://example.com/A/b.jpg"}), std::nullopt);
    // The parent here is the root, which has no name to show.
    EXPECT_EQ(title({"/a.jpg"}), std::nullopt);
    EXPECT_EQ(title({}), std::nullopt);
}

TEST(ItemLoader, AReadableFileIsUsedWhereItLies) {
    TempDir dir;
    testing::writeFile(dir / "IMG 7.JPG", "twelve bytes");
    // The space is written as %20 in the URI, so the load works only if the decoded path is the
    // one opened.
    const auto provider = ItemProvider::fromArgument("file://" + (dir / "IMG%207.JPG").string());
    const UploadItem item = ItemLoader::load(provider);
    EXPECT_EQ(item.fileURL, dir / "IMG 7.JPG");
    EXPECT_EQ(item.sourceURL, dir / "IMG 7.JPG");
    EXPECT_EQ(item.name, "IMG 7.JPG");
    EXPECT_EQ(item.size, 12);
    EXPECT_FALSE(item.id.isNil());
    // An id belongs to one load, not to the file: loading the same provider twice gives two
    // different ids.
    EXPECT_NE(ItemLoader::load(provider).id, item.id);
    // Nothing was copied.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ItemLoader, WhatCannotBeLoadedSaysWhy) {
    TempDir dir;
    fs::create_directories(dir / "Holidays");
    ::mkfifo((dir / "pipe").c_str(), 0600);
    // The link exists but its target does not. It must fail like a missing file, under the link's
    // own name.
    fs::create_symlink(dir / "missing", dir / "dangling.jpg");
    struct Case {
        std::string argument;
        ItemLoader::ErrorCode code;
        std::string text;
    };
    // Messages about local paths use only the last part of the path, and a trailing slash does not
    // empty it. Unsupported items have no such part, so the whole argument is quoted.
    const Case cases[] = {
        {(dir / "Holidays").string(), ItemLoader::ErrorCode::folder,
         "Holidays is a folder. Share the files in it instead."},
        {(dir / "Holidays").string() + "/", ItemLoader::ErrorCode::folder,
         "Holidays is a folder. Share the files in it instead."},
        {(dir / "nothing.jpg").string(), ItemLoader::ErrorCode::unreadable, "Couldn't read nothing.jpg."},
        {(dir / "dangling.jpg").string(), ItemLoader::ErrorCode::unreadable, "Couldn't read dangling.jpg."},
        // A pipe would block the reader.
        {(dir / "pipe").string(), ItemLoader::ErrorCode::unreadable, "Couldn't read pipe."},
        // A device would feed it endless data.
        {"/dev/zero", ItemLoader::ErrorCode::unreadable, "Couldn't read zero."},
        {"https://example.com/a.jpg", ItemLoader::ErrorCode::unsupported,
         "Unsupported item (https://example.com/a.jpg)."},
        {"file://nas/a.jpg", ItemLoader::ErrorCode::unsupported, "Unsupported item (file://nas/a.jpg)."},
    };
    for (const auto& c : cases) {
        const auto error = testing::thrownBy<ItemLoader::LoadError>(
            [&] { ItemLoader::load(ItemProvider::fromArgument(c.argument)); });
        EXPECT_EQ(error.code(), c.code) << c.argument;
        EXPECT_EQ(error.description(), c.text) << c.argument;
    }
}

// Loads a file that the ordinary user may not read.
const testing::ChildBody unreadableLoad("ItemLoader.unreadable", [](const nlohmann::json& given) {
    try {
        ItemLoader::load(ItemProvider::fromArgument(given.at("file").get<std::string>()));
    } catch (const ItemLoader::LoadError& error) {
        // Checked by text, because the message must name the file without its folder.
        testing::check(error.description() == "Couldn't read secret.jpg.", "said " + error.description());
        return;
    }
    // Reached only when load threw nothing, since the handler above returns.
    testing::check(false, "the unreadable file was loaded");
});

TEST(ItemLoader, AFileThisUserCannotReadFails) {
    // The folder is opened to others with 0755, so that the ordinary user gets as far as the file.
    // Otherwise the load could fail at the folder, and the file's own mode 0 would go untested.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    testing::writeFile(dir / "secret.jpg", "x");
    ::chmod((dir / "secret.jpg").c_str(), 0);
    // Root may read a file whatever its mode, so the load has to run as an ordinary user to be
    // refused.
    EXPECT_TRUE(testing::runAsOrdinaryUser(unreadableLoad, {{"file", dir / "secret.jpg"}}));
}

}  // namespace
}  // namespace kestrum
