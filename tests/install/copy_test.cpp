/*
 * Runs the installer's copying against throwaway distributions on the real file system. The tests
 * go from the path helpers to COPY_OneSpec, which copies one name or wildcard into a folder, and
 * then to COPY_Files, which resolves script sections, disks and destinations and reports through a
 * callback. The callback records each call, and its return value steers the run: ignore an error,
 * give up on a disk or exit. Many checks look at what must not have changed, such as files outside
 * the target folder, old files after a failed copy and leftover partial files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/copy.h"
#include "install/setup.h"
#include "platform/strings.h"
#include "tests/install/setup_fixture.h"

namespace hm {
namespace {

using test::slurp;
using test::spill;

TEST(CopyPaths, PathsStayInsideTheirFolder) {
    // An empty result and no result differ: "" names the folder itself and is accepted, while
    // nullopt is a refusal. A ".." may undo an earlier part, as in a/../b, but may not climb above
    // the start, as in a\..\..\evil.
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"BIN\\VIEW.EXE", "BIN/VIEW.EXE"},
        {".\\a\\.\\b", "a/b"},
        {"a/../b", "b"},
        {"", ""},
        {"..", std::nullopt},
        {"a\\..\\..\\evil", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\WINDOWS\\SYSTEM", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(COPY_SafeRelative(c.in), c.out) << c.in;

    DiskPath s = COPY_ParseDiskPath("a:SUB\\X.TXT");
    // The disk letter is raised to upper case and backslashes turn into slashes. A name without a
    // disk prefix reports disk 0, not the character '0'.
    EXPECT_EQ(s.disk, 'A');
    EXPECT_EQ(s.path, "SUB/X.TXT");
    EXPECT_EQ(COPY_ParseDiskPath("README").disk, 0);
}

class CopyOneSpec : public ::testing::Test {
protected:
    // Declared before out because members are built in order and the path of out is taken from
    // d.root.
    test::Distribution d;
    std::string out = d.root + "/out";
    void SetUp() override { std::filesystem::create_directories(out); }
};

TEST_F(CopyOneSpec, SysNamesFindTheirDollarFile) {
    // The disk holds the file as HM.SY$; the copy takes the name that was asked for, not the one
    // found.
    EXPECT_EQ(COPY_OneSpec(d.dist, "hm.sys", out), kCopyOk);
    EXPECT_EQ(slurp(out + "/hm.sys"), "driver\n");
    EXPECT_FALSE(std::filesystem::exists(out + "/HM.SY$"));
}

TEST_F(CopyOneSpec, NamesAndWildcardsIgnoreCase) {
    EXPECT_EQ(COPY_OneSpec(d.dist, "readme.txt", out), kCopyOk);
    EXPECT_TRUE(std::filesystem::exists(out + "/README.TXT"));  // the disk's spelling is kept
    EXPECT_EQ(COPY_OneSpec(d.disk2, "plugins\\*.so", out), kCopyOk);
    EXPECT_EQ(std::filesystem::file_size(out + "/EXEFMT.SO"), 100000u);
    // "*.*" takes names without an extension as well.
    std::string all = d.root + "/all";
    std::filesystem::create_directories(all);
    EXPECT_EQ(COPY_OneSpec(d.dist, "*.*", all), kCopyOk);
    EXPECT_TRUE(std::filesystem::exists(all + "/TINTOR"));
    EXPECT_TRUE(std::filesystem::exists(all + "/TINTOR.INF"));
}

TEST_F(CopyOneSpec, ModesAreCappedAndTimesKept) {
    ASSERT_EQ(COPY_OneSpec(d.dist, "TINTOR", out), kCopyOk);
    ASSERT_EQ(COPY_OneSpec(d.dist, "HUEMASON", out), kCopyOk);
    struct stat st;
    ASSERT_EQ(::stat((out + "/TINTOR").c_str(), &st), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits, so a plain 0755 shows that none
    // of them came across.
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // no setuid from the disk
    EXPECT_EQ(st.st_mtime, test::kDiskTime);
    ASSERT_EQ(::stat((out + "/HUEMASON").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // not writable by others
}

TEST_F(CopyOneSpec, MissingAndUnsafeSources) {
    // A missing file in an existing folder and a missing folder have codes of their own, and a
    // path that leads out of the source gets a third.
    EXPECT_EQ(COPY_OneSpec(d.dist, "NOSUCH.EXE", out), kCopyNotFound);
    EXPECT_EQ(COPY_OneSpec(d.dist, "NODIR\\A.EXE", out), kCopyPathNotFound);
    EXPECT_EQ(COPY_OneSpec(d.root + "/nowhere", "A.EXE", out), kCopyPathNotFound);
    EXPECT_EQ(COPY_OneSpec(d.dist, "..\\media\\second\\PLUGINS\\EXEFMT.SO", out), kCopyOutside);
    // A link on the disk that leads out of it is not followed.
    spill(d.root + "/secret.txt", "secret\n");
    ::symlink((d.root + "/secret.txt").c_str(), (d.dist + "/LEAK.TXT").c_str());
    EXPECT_EQ(COPY_OneSpec(d.dist, "LEAK.TXT", out), kCopyOutside);
    EXPECT_FALSE(std::filesystem::exists(out + "/LEAK.TXT"));
    // Folders are not files.
    std::filesystem::create_directories(d.dist + "/SUBDIR");
    EXPECT_EQ(COPY_OneSpec(d.dist, "SUBDIR", out), kCopyNotFound);
}

TEST_F(CopyOneSpec, ALinkAtTheTargetIsReplacedNotFollowed) {
    // Writing through the link would overwrite victim.txt, so its unchanged text shows that a new
    // file took the link's place.
    spill(d.root + "/victim.txt", "keep me\n");
    ::symlink((d.root + "/victim.txt").c_str(), (out + "/README.TXT").c_str());
    ASSERT_EQ(COPY_OneSpec(d.dist, "README.TXT", out), kCopyOk);
    EXPECT_EQ(slurp(d.root + "/victim.txt"), "keep me\n");
    EXPECT_FALSE(std::filesystem::is_symlink(out + "/README.TXT"));
    EXPECT_EQ(slurp(out + "/README.TXT"), "read me\n");
}

TEST_F(CopyOneSpec, ADiskFullHalfwayLeavesTheOldFileAndNoPartialOne) {
    spill(out + "/EXEFMT.SO", "old plugin\n");
    // A file size limit makes the write fail after 50000 of the 100000 bytes,
    // as a full disk would.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit fails
    // with an error that the copy can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the test may raise the limit again
    // without privileges. Both the limit and the signal handler apply to the whole process and are
    // put back before any check runs.
    small.rlim_cur = 50000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int r = COPY_OneSpec(d.disk2, "PLUGINS\\EXEFMT.SO", out);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, kCopyWriteFault);
    EXPECT_EQ(slurp(out + "/EXEFMT.SO"), "old plugin\n");
    // The data goes to a temporary name containing ".part" first, so such a name left behind would
    // mean that the clean-up was missed.
    for (auto& e : std::filesystem::directory_iterator(out))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    EXPECT_EQ(SETUP_CopyErrorText(r, "EXEFMT.SO", std::nullopt),
              "The file could not be written completely; the disk may be full.\nEXEFMT.SO");
}

TEST_F(CopyOneSpec, AFailedCopyLeavesTheOldFileAndNoPartialOne) {
    // A directory where the file should go cannot be replaced.
    std::filesystem::create_directories(out + "/TINTOR");
    EXPECT_EQ(COPY_OneSpec(d.dist, "TINTOR", out), kCopyAccessDenied);
    // A target folder that is a file: the copy fails before writing anything.
    spill(out + "/old.txt", "old\n");
    EXPECT_NE(COPY_OneSpec(d.dist, "README.TXT", out + "/old.txt"), kCopyOk);
    EXPECT_EQ(slurp(out + "/old.txt"), "old\n");
    for (auto& e : std::filesystem::directory_iterator(out))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

// One callback as it arrived, kept so that the order and arguments can be checked after the run.
struct Call {
    int code;
    long number;
    std::string text;
};

TEST(CopyFiles, DisksInOrderAndUnknownDisksReportedOnce) {
    // The section names disk 2 first, but the files are copied by disk, so the expected order is
    // 1:A.TXT, C.TXT, 2:B.TXT. No disk "#" is declared, so ODD.TXT gives one error, and the run
    // goes on because the callback answers ignore.
    test::Distribution d("[disks]\n1=.\n2=.\\two\n[list]\n2:B.TXT\n#:ODD.TXT\n1:A.TXT\nC.TXT\n");
    spill(d.dist + "/A.TXT", "a");
    spill(d.dist + "/C.TXT", "c");
    spill(d.dist + "/two/B.TXT", "b");
    Result<InfScript> inf = INF_Load(d.dist + "/TINTOR.INF");
    ASSERT_TRUE(inf);
    CopyPlace place;
    // The place holds only a pointer to the script, so inf has to outlive it.
    place.script = &*inf;
    place.destination = d.dest;
    place.sourceDir = d.dist;
    std::vector<Call> calls;
    auto cb = [&](int code, long number, const std::string& text) {
        calls.push_back({code, number, text});
        return code == kCopyCbError ? kCopyAnswerIgnore : 1;
    };
    EXPECT_EQ(COPY_Files(place, "#list", "0:", cb), kCopyOk);
    std::vector<std::string> started;
    int unknown = 0;
    for (const Call& c : calls) {
        // A status call with number 0 marks the start of a file, so counting just those lists each
        // file once.
        if (c.code == kCopyCbStatus && c.number == 0) started.push_back(c.text);
        if (c.code == kCopyCbError) {
            EXPECT_EQ(c.number, kCopyNoDisk);
            ++unknown;
        }
    }
    EXPECT_EQ(started, (std::vector<std::string>{"1:A.TXT", "C.TXT", "2:B.TXT"}));
    EXPECT_EQ(unknown, 1);
    EXPECT_EQ(calls.front().code, kCopyCbStart);
    EXPECT_EQ(calls.back().code, kCopyCbEnd);
    EXPECT_EQ(slurp(d.dest + "/B.TXT"), "b");
}

TEST(CopyFiles, DestinationsOutsideTheChosenFolderAreRefused) {
    test::Distribution d("[disks]\n1=.\n");
    Result<InfScript> inf = INF_Load(d.dist + "/TINTOR.INF");
    ASSERT_TRUE(inf);
    CopyPlace place{&*inf, d.dest, d.dist, {}};
    std::filesystem::create_directories(d.dest);
    std::filesystem::create_directories(d.root + "/elsewhere");
    ::symlink((d.root + "/elsewhere").c_str(), (d.dest + "/LINKDIR").c_str());
    // These cover climbing out with "..", absolute and drive paths, a folder without the 0:
    // prefix, and a link inside the target that leads elsewhere. The link cases need the real
    // path, since their text alone looks harmless.
    for (const char* dst : {"0:../../evil", "0:..", "/tmp/abs", "C:\\WINDOWS", "SUB", "0:LINKDIR", "0:LINKDIR/deeper"}) {
        std::vector<Call> calls;
        auto cb = [&](int code, long number, const std::string& text) {
            calls.push_back({code, number, text});
            return 1;
        };
        EXPECT_EQ(COPY_Files(place, "1:README.TXT", dst, cb), kCopyOutside) << dst;
        ASSERT_FALSE(calls.empty());
        // The error is the first call, so the refusal comes before the start of the run is
        // announced.
        EXPECT_EQ(calls[0].code, kCopyCbError);
    }
    EXPECT_TRUE(std::filesystem::is_empty(d.root + "/elsewhere"));
    EXPECT_FALSE(std::filesystem::exists(d.root + "/evil"));
    EXPECT_FALSE(std::filesystem::exists(d.root + "/target/evil"));
}

// A disk folder of the script that is a link resolving outside the
// distribution is refused; one the user gives at the disk prompt is taken.
TEST(CopyFiles, DiskFoldersLinkedOutsideTheDistributionAreRefused) {
    test::Distribution d("[disks]\n1=.\n2=.\\disk2\n");
    std::filesystem::create_directories(d.root + "/secrets");
    spill(d.root + "/secrets/passwd", "root:x:0:0\n");
    ASSERT_EQ(::symlink((d.root + "/secrets").c_str(), (d.dist + "/disk2").c_str()), 0);
    Result<InfScript> inf = INF_Load(d.dist + "/TINTOR.INF");
    ASSERT_TRUE(inf);
    CopyPlace place{&*inf, d.dest, d.dist, {}};
    std::vector<Call> calls;
    auto cb = [&](int code, long number, const std::string& text) {
        calls.push_back({code, number, text});
        // Giving up at the disk prompt keeps the first run from being offered another folder, so
        // the refusal is its final result.
        return code == kCopyCbInsertDisk ? kCopyAnswerGiveUp : code == kCopyCbError ? kCopyAnswerExit : 1;
    };
    EXPECT_EQ(COPY_Files(place, "2:passwd", "0:", cb), kCopyOutside);
    EXPECT_FALSE(std::filesystem::exists(d.dest + "/passwd"));
    // The same folder is now given under the disk's character, as a user's answer to the prompt
    // would be, and the same request goes through.
    place.diskFolders['2'] = d.root + "/secrets";
    EXPECT_EQ(COPY_Files(place, "2:passwd", "0:", cb), kCopyOk);
    EXPECT_EQ(slurp(d.dest + "/passwd"), "root:x:0:0\n");
}

// A script that names one wildcard section over and over would copy
// millions of files: one run copies at most kCopyMaxFiles, then stops.
TEST(CopyFiles, ARunCopiesABoundedNumberOfFiles) {
    std::string script = "[disks]\n1=.\n[many]\n";
    // Each line matches the same 100 files, 300 copies in all.
    for (int i = 0; i < 3; ++i) script += "1:F\\*\n";
    test::Distribution d(script);
    for (int i = 0; i < 100; ++i) spill(d.dist + "/F/f" + std::to_string(i), "x");
    Result<InfScript> inf = INF_Load(d.dist + "/TINTOR.INF");
    ASSERT_TRUE(inf);
    CopyPlace place{&*inf, d.dest, d.dist, {}};
    // Leaves room for 150 more: the first line's 100 files and 50 of the second's. The count is
    // kept in the place, and copying the same file again still counts.
    place.copied = kCopyMaxFiles - 150;
    std::vector<Call> calls;
    auto cb = [&](int code, long number, const std::string& text) {
        calls.push_back({code, number, text});
        return code == kCopyCbError ? kCopyAnswerIgnore : 1;
    };
    // The callback answers ignore to errors, yet the limit still ends the run, and the end call is
    // still made.
    EXPECT_EQ(COPY_Files(place, "#many", "0:", cb), kCopyTooMany);
    EXPECT_EQ(place.copied, kCopyMaxFiles);
    EXPECT_EQ(calls.back().code, kCopyCbEnd);
    EXPECT_EQ(SETUP_CopyErrorText(kCopyTooMany, "F", std::nullopt), STR_Load(20088) + "\nF");
}

TEST(CopyErrorText, MessagesByCode) {
    const std::string nl = "\n";
    EXPECT_EQ(SETUP_CopyErrorText(kCopyNotFound, "/d/A.EXE", std::nullopt), STR_Load(20002) + nl + "/d/A.EXE");
    // A code without a text of its own, up to 32, is shown by number.
    EXPECT_EQ(SETUP_CopyErrorText(12, "f", std::nullopt), "Error 12 while copying a file." + nl + "f");
    // 40 is above 32 and has no number shown; it takes the text 20032 instead.
    EXPECT_EQ(SETUP_CopyErrorText(40, "f", std::nullopt), STR_Load(20032) + nl + "f");
    // A short write on a nearly full disk says so.
    EXPECT_EQ(SETUP_CopyErrorText(kCopyWriteFault, "f", 1000), STR_Load(20029) + nl + STR_Load(359) + "f");
    EXPECT_EQ(SETUP_CopyErrorText(kCopyWriteFault, "f", 1000000), STR_Load(20029) + nl + "f");
}

TEST(CopyFreeSpace, MeasuresTheNearestExistingFolder) {
    EXPECT_TRUE(COPY_FreeSpace("/"));
    // The target folder usually does not exist before the install, so the search walks up to a
    // parent that does. A relative or empty path is refused and gives no value.
    EXPECT_TRUE(COPY_FreeSpace("/tmp/no/such/folder/yet"));
    EXPECT_FALSE(COPY_FreeSpace("relative/dir"));
    EXPECT_FALSE(COPY_FreeSpace(""));
}

}  // namespace
}  // namespace hm
