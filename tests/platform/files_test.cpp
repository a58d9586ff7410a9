// The output file every writer uses: what it does to what is at the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/crew.h"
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

// Files written on many threads at once (a batch) all get the mode the
// creation mask gives, and the mask is the same after: reading it must not
// set another one that a second thread could read and put back.
TEST(OutputFile, ConcurrentWritersLeaveTheCreationMaskAlone) {
    test::TempDir tmp;
    const mode_t before = ::umask(022);
    constexpr int kThreads = 8, kFiles = 150;
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i)
                if (!writeThrough(tmp.file("f" + std::to_string(t) + "_" + std::to_string(i)), "x")) ++failed;
        });
    for (std::thread& th : threads) th.join();
    const mode_t after = ::umask(before);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(after, mode_t(022));
    int wrongMode = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kFiles; ++i) {
            struct stat st {};
            if (::stat(tmp.file("f" + std::to_string(t) + "_" + std::to_string(i)).c_str(), &st) != 0 ||
                (st.st_mode & 07777) != 0644)
                ++wrongMode;
        }
    EXPECT_EQ(wrongMode, 0);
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

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 131 + (i >> 12) + seed);
    return v;
}

// The bytes reach the file in order and whole, however the writer hands
// them over: many small pieces past the size of the write buffer, a piece
// larger than it, formatted text through the stream after plain writes, and
// two files written in turn on one thread. Nothing is at the name before
// the commit.
TEST(OutputFile, BytesArriveWholeHoweverTheyAreWritten) {
    test::TempDir tmp;
    const std::vector<std::uint8_t> big = pattern((std::size_t(3) << 20) + 17, 1);
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;  // sizes, taken from `big` in turn
    };
    const Case cases[] = {
        {"small pieces", std::vector<std::size_t>(300, 4099)},
        {"one huge piece", {big.size()}},
        {"small, huge, small", {5, (std::size_t(2) << 20) + 3, 1000}},
        {"exactly the buffer", {std::size_t(1) << 20, std::size_t(1) << 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(c.name);
        OutputFile out;
        ASSERT_TRUE(out.open(path));
        std::size_t at = 0;
        for (std::size_t n : c.pieces) {
            ASSERT_TRUE(out.write(big.data() + at, n));
            at += n;
        }
        EXPECT_EQ(out.written(), at);
        EXPECT_FALSE(std::filesystem::exists(path));
        ASSERT_TRUE(out.commit());
        EXPECT_EQ(test::readFile(path), std::vector<std::uint8_t>(big.begin(), big.begin() + std::ptrdiff_t(at)));
    }

    OutputFile a, b;
    ASSERT_TRUE(a.open(tmp.file("a")));
    ASSERT_TRUE(b.open(tmp.file("b")));
    const std::vector<std::uint8_t> pa = pattern(70000, 2), pb = pattern(90000, 3);
    for (std::size_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(a.write(pa.data() + i * 7000, 7000));
        ASSERT_TRUE(b.write(pb.data() + i * 9000, 9000));
    }
    ASSERT_NE(a.stream(), nullptr);
    std::fputs("end", a.stream());
    ASSERT_TRUE(b.commit());
    ASSERT_TRUE(a.commit());
    std::vector<std::uint8_t> wantA = pa;
    wantA.insert(wantA.end(), {'e', 'n', 'd'});
    EXPECT_EQ(test::readFile(tmp.file("a")), wantA);
    EXPECT_EQ(test::readFile(tmp.file("b")), pb);
}

// A file that another program puts at the name while ours is written is
// replaced by it at the commit, as one that was there from the start; no
// temporary file stays. A discarded output leaves nothing.
TEST(OutputFile, AFileThatComesToTheNameMeanwhileIsReplaced) {
    test::TempDir tmp;
    const std::string path = tmp.file("late");
    OutputFile out;
    ASSERT_TRUE(out.open(path));
    ASSERT_TRUE(out.write("new", 3));
    test::writeFile(path, {'o', 'l', 'd', '!'});
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(test::readFile(path), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    {
        OutputFile dropped;
        ASSERT_TRUE(dropped.open(tmp.file("dropped")));
        ASSERT_TRUE(dropped.write("x", 1));
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"late"});
}

// A file is read or mapped by its size and by whether the thread is one of
// a batch's several: either way the bytes are the file's, to the last one.
TEST(Files, InputFilesHoldTheirBytesWhateverTheirSize) {
    test::TempDir tmp;
    auto check = [&](bool shared) {
        EXPECT_EQ(CREW_Shared(), shared);
        for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(65535), std::size_t(65537),
                              std::size_t(5) << 20}) {
            std::vector<std::uint8_t> bytes(n);
            for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t(i * 131 + (i >> 16));
            const std::string path = tmp.file("in" + std::to_string(n));
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            if (n) {
                ASSERT_EQ(std::fwrite(bytes.data(), 1, n, f), n);
            }
            std::fclose(f);
            InputFile in;
            ASSERT_TRUE(in.open(path)) << n;
            ASSERT_EQ(in.size(), n);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), in.bytes().begin())) << n << (shared ? " shared" : "");
            InputFile moved = std::move(in);
            EXPECT_EQ(moved.size(), n);
            EXPECT_FALSE(in.isOpen());
        }
    };
    check(false);
    WorkCrew crew(2);
    crew.absent();
    WorkCrew::Member member(crew);
    check(true);
}

}  // namespace
}  // namespace hm
