/*
 * Checks that operations on a folder stay inside it and do not damage what is there. The tests set
 * up files, links and a pipe around a Directory with ordinary filesystem calls, act through the
 * Directory, and then look at both sides: the folder's contents and the files outside it. Refusals
 * are expected as FileError, whereas a missing file is an ordinary empty result.
 */
#include "platform/files/directory.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files/read_only_file.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(Directory, NamesThatCouldLeaveTheFolderAreRefused) {
    TempDir dir;
    const Directory folder = Directory::create(dir / "inner");
    writeFile(dir / "outside.txt", "outside");
    // The last name holds a NUL, so its length is given explicitly; a C call would see only "a".
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../outside.txt", "a/b", std::string("a\0b", 3)}) {
        EXPECT_THROW(folder.readFile(name), FileError) << name;
        EXPECT_THROW(folder.replaceFile(name, "x"), FileError) << name;
        EXPECT_THROW(folder.removeTree(name), FileError) << name;
        EXPECT_THROW(folder.makeChild(name), FileError) << name;
    }
    EXPECT_EQ(readFile(dir / "outside.txt"), "outside");
}

TEST(Directory, LinksAreNeverFollowed) {
    TempDir dir;
    const Directory folder = Directory::create(dir / "inner");
    writeFile(dir / "target" / "file.txt", "target");
    std::filesystem::create_symlink(dir / "target" / "file.txt", dir / "inner" / "file-link");
    std::filesystem::create_directory_symlink(dir / "target", dir / "inner" / "folder-link");

    EXPECT_THROW(folder.readFile("file-link"), FileError);
    EXPECT_THROW(folder.childIfPresent("folder-link"), FileError);
    EXPECT_THROW(folder.appendSynced("file-link", "x"), FileError);
    EXPECT_EQ(folder.info("folder-link")->type, Directory::EntryType::symlink);
    // Removing a link deletes the link itself and leaves the folder or file it points to.
    folder.removeTree("folder-link");
    folder.removeTree("file-link");
    // symlink_status looks at the link itself; a plain exists() would follow it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "inner" / "folder-link")));
    EXPECT_EQ(readFile(dir / "target" / "file.txt"), "target");
}

TEST(Directory, ReplacedFilesArePrivateAndLeaveNothingBehind) {
    TempDir dir;
    const Directory folder = Directory::create(dir / "a" / "b");
    folder.replaceFile("job.json", "old");
    folder.replaceFile("job.json", "new");
    EXPECT_EQ(folder.readFile("job.json"), "new");
    // A single entry after two replacements shows that no temporary file stays behind.
    EXPECT_EQ(folder.entries().size(), 1u);
    struct stat info {};
    ASSERT_EQ(stat((dir / "a" / "b" / "job.json").c_str(), &info), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.readFile("missing"), std::nullopt);

    folder.appendSynced("log", "one\n");
    folder.appendSynced("log", "two\n");
    EXPECT_EQ(folder.readFile("log"), "one\ntwo\n");
}

TEST(Directory, CopiesOnlyRegularFilesAndNeverOverwrites) {
    TempDir dir;
    const Directory folder = Directory::create(dir / "inner");
    // Opening a pipe for reading normally waits for a writer, and here there is none.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_THROW(folder.copyIn(dir / "pipe", "copy"), FileError);  // must not block
    EXPECT_FALSE(folder.info("copy"));

    writeFile(dir / "a.txt", "a");
    folder.copyIn(dir / "a.txt", "copy");
    EXPECT_THROW(folder.copyIn(dir / "a.txt", "copy"), FileError);
    writeFile(dir / "b.txt", "b");
    // A refused move must also keep its source, which is checked below; otherwise the bytes would
    // be lost.
    EXPECT_THROW(folder.moveIn(dir / "b.txt", "copy"), FileError);
    EXPECT_EQ(folder.readFile("copy"), "a");
    EXPECT_EQ(readFile(dir / "b.txt"), "b");

    // Moving a link moves the file's bytes, not the link.
    std::filesystem::create_symlink(dir / "b.txt", dir / "b-link");
    folder.moveIn(dir / "b-link", "moved");
    EXPECT_EQ(folder.info("moved")->type, Directory::EntryType::regular);
    EXPECT_EQ(folder.readFile("moved"), "b");
}

}  // namespace
}  // namespace kestrum
