// The output file every writer uses: what it does to what is at the target.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

bool writeThrough(const std::string& path, const std::string& text, bool program = false) {
    OutputFile out;
    if (!out.open(path, OutputFile::Links::Follow, program)) return false;
    out.write(text.data(), text.size());
    return out.commit();
}

// A replaced file keeps its mode, and its owner and group where the system
// allows it (root may give a file away); a new program is executable.
TEST(OutputFile, ReplacedFilesKeepModeAndOwner) {
    test::TempDir tmp;
    const std::string path = tmp.file("kept");
    test::writeFile(path, {1});
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(writeThrough(path, "new contents"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(writeThrough(tmp.file("prog"), "#!", true));
    ::umask(mask);
    ASSERT_EQ(::stat(tmp.file("prog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

// While links are refused (a batch writing names it made), a link at the
// target fails the open and its target stays as it was.
TEST(OutputFile, RefusedLinksAreNotWrittenThrough) {
    test::TempDir tmp;
    const std::string target = tmp.file("target"), link = tmp.file("link");
    test::writeFile(target, {'o', 'l', 'd'});
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    FILE_SetRefuseLinks(true);
    EXPECT_FALSE(writeThrough(link, "new"));
    FILE_SetRefuseLinks(false);
    EXPECT_EQ(test::readFile(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(writeThrough(link, "new"));
    EXPECT_EQ(test::readFile(target), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
}

}  // namespace
}  // namespace hm
