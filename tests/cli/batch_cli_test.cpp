/*
 * Runs the huemason batch command as a child process and judges it by its exit status, its
 * messages and the files it leaves. The fixture converts the sample bitmap into eight PCX inputs
 * in a new temporary folder, and the tests send these, or files they add, into output folders
 * beside it. Runs that ought to agree, such as one job and several, or batch and convert, are
 * compared byte for byte with each other, not with stored results. The profile path lies in the
 * temporary folder too, so settings of the machine's user stay out. Status 0 means no file failed,
 * 1 that something failed while running, 2 a wrong command line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <csignal>
#include <ctime>
#include <set>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/registry.h"

#include "tests/support/test_support.h"

namespace hm {
namespace {

const std::string kSample = std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp";

// A name with a number ("p" 3 -> "p3").
std::string numbered(const char* prefix, int i) {
    // Room for a short prefix and the digits of an int; snprintf cuts what does not fit. An empty
    // prefix gives the bare number, which the shard test needs for "1/3".
    char b[32];
    std::snprintf(b, sizeof b, "%s%d", prefix, i);
    return b;
}

// Returns bare names without going into subfolders. Names that begin with a dot and links are
// listed as well, which the tests for interrupted runs and for links rely on. A missing folder
// throws.
std::set<std::string> filesIn(const std::filesystem::path& dir) {
    std::set<std::string> s;
    for (const auto& e : std::filesystem::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

// Each test gets its own instance, hence its own temporary folder and its own eight inputs, so a
// test may add to the input folder or damage it without touching another.
class BatchCli : public ::testing::Test {
protected:
    // A failed ASSERT here returns from SetUp, and gtest then does not run the test body, so the
    // tests can count on eight entries in inputs.
    void SetUp() override {
        // The inputs have a folder of their own, apart from the output folders, so filesIn on an
        // output folder counts outputs only.
        std::filesystem::create_directory(tmp.file("in"));
        // Eight 256-color PCX files of different pictures.
        for (int i = 0; i < 8; ++i) {
            const std::string name = in(numbered("p", i) + ".pcx");
            test::CliResult r = test::runCli({"convert", kSample, name, "--colors", "256"}, {profile});
            ASSERT_EQ(r.status, 0) << r.err;
            inputs.push_back(name);
        }
    }
    std::string in(const std::string& n) const { return tmp.file("in/" + n); }
    // Takes the arguments by value because it puts "batch" in front of them; a caller can go on
    // using its own vector.
    test::CliResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "batch");
        return test::runCli(args, {profile});
    }
    // An existing folder is no error for create_directory, so using a name twice in one test would
    // mix the files of two runs. That is why the tests build names from the job count, depth or
    // signal.
    std::string outDir(const std::string& n) {
        std::filesystem::create_directory(tmp.file(n));
        return tmp.file(n);
    }
    // Must stay above profile: members are initialized in the order they are declared, and the
    // initializer of profile calls tmp.file.
    test::TempDir tmp;
    // An environment entry for the child process. The fixture names this file but does not write
    // it.
    std::string profile = "HUEMASON_PROFILE=" + tmp.file("win.ini");
    // Full paths, p0.pcx to p7.pcx, in sorted order; the shard test depends on index and sorted
    // position being the same.
    std::vector<std::string> inputs;
};

// The two runs also differ in spelling: --out here and --output-dir there, --from in the first
// only. Equal files therefore show that the long option name works and that --from changes nothing
// for PCX inputs.
TEST_F(BatchCli, OneJobAndManyJobsWriteTheSameFiles) {
    const std::string one = outDir("one"), many = outDir("many");
    std::vector<std::string> a = {"--from", "pcx", "--to", "gif", "--jobs", "1", "--out", one};
    a.insert(a.end(), inputs.begin(), inputs.end());
    test::CliResult r = run(a);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("batch: 8 converted, 0 failed, of 8 files"), std::string::npos) << r.out;
    std::vector<std::string> b = {"--to", "gif", "--jobs", "3", "--output-dir", many};
    b.insert(b.end(), inputs.begin(), inputs.end());
    r = run(b);
    ASSERT_EQ(r.status, 0) << r.err;
    // The count comes before the comparison because two empty folders would compare equal and the
    // loop below would then check nothing.
    ASSERT_EQ(filesIn(one).size(), 8u);
    ASSERT_EQ(filesIn(one), filesIn(many));
    for (const std::string& f : filesIn(one))
        EXPECT_EQ(test::readFile(one + "/" + f), test::readFile(many + "/" + f)) << f;
    // The new extension takes the place of the old one: p0.pcx becomes p0.gif, not p0.pcx.gif.
    EXPECT_TRUE(filesIn(one).count("p0.gif"));
}

// The JPEG plugins on several threads: what they write and read is what one
// thread gets.
// The fitted palette cuts its passes into chunks that the threads of a run
// share (those with no file left help the others): whoever runs them, the
// bytes are those of one thread. Photos from other programs, large enough
// for several chunks in each pass, at 256 and at 16 colors.
TEST_F(BatchCli, OptimizedPalettesOnEightThreadsAsOnOne) {
    HM_REQUIRE_CORPUS();
    const std::string c = test::corpusDir();
    const std::vector<std::string> photos = {c + "/tiff/irs_mandrill.tiff", c + "/sgi/pil_tv.rgb",
                                             c + "/bmp/irs_V4_24_Bit.bmp", c + "/bmp/wuffs_hibiscus.primitive.bmp"};
    // Four runs in all, into opt256-1, opt256-8, opt16-1 and opt16-8. With eight jobs for four
    // photos, at least four threads have no file of their own, which is the situation the shared
    // chunks are for.
    for (const char* colors : {"256", "16"}) {
        SCOPED_TRACE(colors);
        std::map<std::string, std::string> dirs;
        for (const char* jobs : {"1", "8"}) {
            const std::string d = outDir(std::string("opt") + colors + "-" + jobs);
            std::vector<std::string> a = {"--to", "pcx", "--colors", colors, "--optimized", "--jobs", jobs, "--out", d};
            a.insert(a.end(), photos.begin(), photos.end());
            test::CliResult r = run(a);
            ASSERT_EQ(r.status, 0) << r.err;
            dirs[jobs] = d;
        }
        // One output for each photo holds only while their names differ up to the last dot;
        // wuffs_hibiscus.primitive.bmp gives wuffs_hibiscus.primitive.pcx. A new photo with the
        // same stem as another would break this count.
        ASSERT_EQ(filesIn(dirs["1"]).size(), photos.size());
        ASSERT_EQ(filesIn(dirs["1"]), filesIn(dirs["8"]));
        for (const std::string& f : filesIn(dirs["1"]))
            EXPECT_EQ(test::readFile(dirs["1"] + "/" + f), test::readFile(dirs["8"] + "/" + f)) << f;
    }
}

// Works in two stages for each job count: the PCX inputs are written as JPEG, then those JPEGs are
// read and written as BMP. The first stage exercises the encoder on several threads, the second
// the decoder.
TEST_F(BatchCli, JpegThroughThePluginsOnThreadsAsOnOne) {
    const std::filesystem::path cli(HM_CLI_PATH);
    // Skips only if there is neither a cjpeg.so in the plugins folder beside the command nor a
    // plugin folder named by the environment.
    if (!std::filesystem::exists(cli.parent_path() / "plugins/cjpeg.so") && !std::getenv("HUEMASON_PLUGIN_DIR"))
        GTEST_SKIP() << "no JPEG plugins in this build";
    std::map<std::string, std::string> dirs;
    for (const char* jobs : {"1", "4"}) {
        const std::string jpg = outDir(std::string("jpg") + jobs), bmp = outDir(std::string("bmp") + jobs);
        std::vector<std::string> a = {"--to", "jpg", "--jobs", jobs, "--out", jpg};
        a.insert(a.end(), inputs.begin(), inputs.end());
        test::CliResult r = run(a);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> b = {"--to", "bmp", "--jobs", jobs, "--out", bmp};
        // The second stage reads the JPEGs made with the same job count, so a difference in
        // encoding can carry over into the BMP files.
        for (const std::string& f : filesIn(jpg)) b.push_back(jpg + "/" + f);
        r = run(b);
        ASSERT_EQ(r.status, 0) << r.err;
        dirs[std::string("jpg") + jobs] = jpg;
        dirs[std::string("bmp") + jobs] = bmp;
    }
    // The JPEG folders are compared first for that reason: if they match and the BMP folders do
    // not, the difference arose while reading.
    for (const char* kind : {"jpg", "bmp"}) {
        const std::string one = dirs[std::string(kind) + "1"], four = dirs[std::string(kind) + "4"];
        ASSERT_EQ(filesIn(one).size(), 8u) << kind;
        ASSERT_EQ(filesIn(one), filesIn(four));
        for (const std::string& f : filesIn(one))
            EXPECT_EQ(test::readFile(one + "/" + f), test::readFile(four + "/" + f)) << f;
    }
}

// Runs the three shards one after the other over the same eight files. The file at sorted position
// i belongs to shard i modulo 3, so the shards get 3, 3 and 2 files.
TEST_F(BatchCli, ShardsSplitTheSortedListWithoutOverlap) {
    std::set<std::string> seen;
    std::size_t total = 0;
    for (int k = 0; k < 3; ++k) {
        const std::string part = outDir(numbered("s", k));
        // The list in another order: shards follow the sorted list.
        std::ofstream(tmp.file("list.txt")) << inputs[5] << "\n" << inputs[1] << "\n";
        // Shards are numbered from zero: "0/3", "1/3", "2/3". Two of the inputs come from the list
        // file and six from the command line, so the split has to be made on both together.
        std::vector<std::string> a = {"--to", "bmp", "--shard", numbered("", k) + "/3", "--out", part,
                                      "--list", tmp.file("list.txt")};
        // Counts down from p7 to p0. The decrement sits in the condition because i is unsigned: a
        // test for i >= 0 would always hold. The two inputs already in the list are left out, or
        // they would be given twice.
        for (std::size_t i = inputs.size(); i-- > 0;)
            if (i != 5 && i != 1) a.push_back(inputs[i]);
        test::CliResult r = run(a);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::set<std::string> got = filesIn(part);
        total += got.size();
        seen.insert(got.begin(), got.end());
        // Positions 1, 4 and 7 of the sorted list. Splitting in the order given, or into runs of
        // neighbors, would yield other names.
        if (k == 1) {
            EXPECT_EQ(got, (std::set<std::string>{"p1.bmp", "p4.bmp", "p7.bmp"}));
        }
    }
    // Both numbers are needed. The sum alone would miss one file done twice while another is left
    // out, and the set alone would miss an overlap.
    EXPECT_EQ(total, 8u);
    EXPECT_EQ(seen.size(), 8u);
}

TEST_F(BatchCli, NeverWritesOverAnInput) {
    // Same format, same folder: every output would be its own input.
    std::vector<std::uint8_t> before = test::readFile(inputs[0]);
    // The output names are p0.pcx and p1.pcx in the input folder, the very files being read.
    test::CliResult r = run({"--to", "pcx", "--out", tmp.file("in"), inputs[0], inputs[1]});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("would write over an input"), std::string::npos) << r.err;
    EXPECT_EQ(test::readFile(inputs[0]), before);
    // p0.pcx and p0.bmp both make p0.gif: the second is refused, and an
    // input named like another's output is never replaced.
    test::CliResult c = test::runCli({"convert", kSample, in("p0.bmp")}, {profile});
    ASSERT_EQ(c.status, 0);
    c = test::runCli({"convert", kSample, in("p1.tga")}, {profile});
    ASSERT_EQ(c.status, 0);
    // Taken after the conversion above, since p1.tga did not exist until then.
    before = test::readFile(in("p1.tga"));
    const std::string d = outDir("dup");
    r = run({"--to", "gif", "--out", d, in("p0.pcx"), in("p0.bmp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(filesIn(d), std::set<std::string>{"p0.gif"});
    // Both files aim at p1.tga: p1.pcx by its stem and p1.tga by being its own output. Neither may
    // touch it, so its bytes must be as before.
    r = run({"--to", "tga", "--out", tmp.file("in"), in("p1.pcx"), in("p1.tga")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::readFile(in("p1.tga")), before);
}

// A link planted in the output folder under a name the batch makes is never
// written through: that file fails with a message, the link's target stays.
TEST_F(BatchCli, OutputNamesThatAreLinksAreRefused) {
    const std::string out = outDir("out");
    const std::string victim = tmp.file("victim.txt");
    test::writeFile(victim, {'k', 'e', 'e', 'p'});
    // The link has to be there before the run. It carries the name that inputs[1] produces, so p1
    // is refused while p0 and p2 go through.
    ASSERT_EQ(::symlink(victim.c_str(), (out + "/p1.gif").c_str()), 0);
    std::vector<std::string> a = {"--to", "gif", "--jobs", "1", "--out", out, inputs[0], inputs[1], inputs[2]};
    test::CliResult r = run(a);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("batch: 2 converted, 1 failed, of 3 files"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("p1.gif is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(test::readFile(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    // The link itself must survive too; replacing it with a regular file would spare the target
    // but still remove something the batch did not make.
    EXPECT_TRUE(std::filesystem::is_symlink(out + "/p1.gif"));
    // A file the user names for convert is still written through its link.
    r = test::runCli({"convert", inputs[0], out + "/p1.gif"}, {profile});
    EXPECT_EQ(r.status, 0) << r.err;
    // More than the four bytes of "keep" means convert followed the link and wrote the image into
    // its target.
    EXPECT_GT(std::filesystem::file_size(victim), 4u);
}

// Temporary files of a killed run are removed by the next run into the
// folder; an interrupted run (SIGTERM, SIGINT) leaves none of its own, and
// no output under its name that is not complete: new outputs are written
// without a name until they are, outputs replacing files through named
// temporary files, which the run removes as it stops.
TEST_F(BatchCli, InterruptedRunsLeaveNoTemporaryFiles) {
    const std::string out = outDir("out");
    // A temporary name is a dot, the output's name, ".part" and six more characters. These two
    // differ in age: stale is set back an hour below, fresh keeps the present time.
    const std::string stale = out + "/.p0.gif.partAb12Cd", fresh = out + "/.other.gif.partZz99Yy";
    // As old as stale but without the six characters at the end, so age alone must not be enough
    // to remove a file.
    const std::string notOurs = out + "/.p0.gif.part";
    for (const std::string& f : {stale, fresh, notOurs}) test::writeFile(f, {1});
    // utimes takes two times, last access and last modification; both are put 3600 seconds back.
    const timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(stale.c_str(), old), 0);
    ASSERT_EQ(::utimes(notOurs.c_str(), old), 0);
    test::CliResult r = run({"--to", "gif", "--out", out, inputs[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh)) << "it may belong to a run still writing";
    EXPECT_TRUE(std::filesystem::exists(notOurs));

    // Big inputs so that the run is still writing when the signal comes.
    const std::string big = tmp.file("big.bmp");
    // This test saves an image within the test process, so the format registry is set up here and
    // the save format chosen before FMT_Save.
    FMT_Init();
    FMT_SetSaveFormat(kFmtBmp);
    // 3000 by 2000 pixels of 3 bytes are 18 million bytes, enough work for a signal to arrive in
    // the middle. A return of 1 is a successful save.
    ASSERT_EQ(FMT_Save(big, test::patternDib(3000, 2000, 24), 4, 0, 24), 1);
    std::vector<std::string> bigs;
    for (int i = 0; i < 6; ++i) {
        bigs.push_back(tmp.file(numbered("big", i) + ".bmp"));
        std::filesystem::copy_file(big, bigs.back());
    }
    // What a complete output is.
    const std::string ref = outDir("ref");
    // The six inputs are copies of one file, so one undisturbed run gives the length that a
    // complete output of any of them must have.
    test::CliResult whole = run({"--to", "tif", "--out", ref, bigs[0]});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(filesIn(ref).size(), 1u);
    const auto completeSize = std::filesystem::file_size(ref + "/" + *filesIn(ref).begin());
    struct Case {
        int sig;
        bool replacing;  // the outputs are there before the run
    };
    for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, true}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(std::to_string(c.sig) + (c.replacing ? " replacing" : " new"));
        const std::string o = outDir(numbered("sig", c.sig) + (c.replacing ? "r" : "n"));
        // One byte each, a length no finished TIFF can have, so an old file that was left alone
        // can be told from a complete new one.
        if (c.replacing)
            for (int i = 0; i < 6; ++i) test::writeFile(o + "/" + numbered("big", i) + ".tif", {1});
        const std::set<std::string> before = filesIn(o);
        // Forked here rather than run through the helper because the signal needs the process id
        // while the command is still at work.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("HUEMASON_PROFILE", tmp.file("win.ini").c_str(), 1);
            // The pointers in argv point into these strings, so args must not change once argv is
            // filled. execv also needs the null pointer at the end.
            std::vector<std::string> args = {HM_CLI_PATH, "batch", "--to", "tif", "--jobs", "3", "--out", o};
            args.insert(args.end(), bigs.begin(), bigs.end());
            std::vector<char*> argv;
            for (std::string& s : args) argv.push_back(s.data());
            argv.push_back(nullptr);
            ::freopen("/dev/null", "w", stdout);
            ::freopen("/dev/null", "w", stderr);
            ::execv(argv[0], argv.data());
            // Reached only if execv fails. Leaving by _Exit keeps the child from running the
            // parent's destructors and exit handlers, which could remove the temporary folder
            // under the parent.
            std::_Exit(127);
        }
        // Wait until the run is writing (a temporary file is there, or a
        // first new output, the others being written), then interrupt.
        bool seen = false;
        // Looks about once a millisecond, up to 20000 times, so a run that never starts writing
        // fails the test after some twenty seconds instead of hanging it.
        for (int i = 0; i < 20000 && !seen; ++i) {
            const std::set<std::string> now = filesIn(o);
            // When replacing, the final names exist from the start, so only a name with a leading
            // dot shows that writing began. Otherwise a name that was not there before does.
            for (const std::string& f : now) seen = seen || (c.replacing ? f[0] == '.' : !before.count(f));
            if (!seen) ::usleep(1000);
        }
        ::kill(pid, c.sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(seen);
        // The process must die of the signal itself, not catch it and exit with a code, so that a
        // calling shell can see it was interrupted. A run that finished before the signal fails
        // here too.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig);
        for (const std::string& f : filesIn(o)) {
            EXPECT_NE(f[0], '.') << f;
            const auto size = std::filesystem::file_size(o + "/" + f);
            // With replacing, a one-byte file is an old output not yet replaced. A size in between
            // would be a partly written file under its final name.
            EXPECT_TRUE(size == completeSize || (c.replacing && size == 1)) << f << ": " << size << " bytes";
        }
    }
}

// The workers together never need more memory than is free: with a pixel
// limit no worker could hold, one file is open at a time.
TEST_F(BatchCli, WorkersFitTheFreeMemory) {
    const std::string out = outDir("out");
    std::vector<std::string> a = {"--to", "gif", "--jobs", "4", "--max-pixels", "32000M", "--out", out};
    a.insert(a.end(), inputs.begin(), inputs.end());
    test::CliResult r = run(a);
    ASSERT_EQ(r.status, 0) << r.err;
    // The lower number of workers is announced, not applied silently, and the run still converts
    // the eight files.
    EXPECT_NE(r.err.find("batch: 1 file at a time instead of 4"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("batch: 8 converted, 0 failed, of 8 files"), std::string::npos) << r.out;
}

TEST_F(BatchCli, FailuresAreCountedAndTheRestConverted) {
    // Six bytes, far short of the 128 of a PCX header. It is given first, so the good file comes
    // after a failure and must still be converted.
    test::writeFile(in("broken.pcx"), {10, 5, 1, 8, 0, 0});
    const std::string d = outDir("f");
    test::CliResult r = run({"--to", "gif", "--out", d, in("broken.pcx"), inputs[0], tmp.file("in/missing.pcx")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("1 converted, 2 failed, of 3 files"), std::string::npos) << r.out;
    EXPECT_EQ(filesIn(d), std::set<std::string>{"p0.gif"});
    // A question to the user would hold up an unattended run, so the prompt must not appear even
    // though files fail.
    EXPECT_EQ(r.err.find("Cancel Batch?"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.pcx: Cannot load, file does not exist"), std::string::npos) << r.err;
    // A list that cannot be read fails the run; it is no usage error.
    r = run({"--to", "gif", "--out", d, "--list", tmp.file("no-such-list.txt"), inputs[0]});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no-such-list.txt: cannot read the list"), std::string::npos) << r.err;
    // Status 1 and no usage text set this apart from a wrong option, which gives status 2.
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
}

TEST_F(BatchCli, OutputNamesCutAtTheLastDotAsTheHelpSays) {
    // Two dots tell the rules apart: cutting at the last gives my.photo.gif, cutting at the first
    // would give my.gif.
    std::filesystem::copy_file(inputs[0], in("my.photo.pcx"));
    const std::string d = outDir("names");
    ASSERT_EQ(run({"--to", "gif", "--out", d, in("my.photo.pcx")}).status, 0);
    EXPECT_EQ(filesIn(d), std::set<std::string>{"my.photo.gif"});
    const std::string help = run({"--help"}).out;
    EXPECT_NE(help.find("my.photo.gif"), std::string::npos) << help;
    EXPECT_NE(help.find("first dot"), std::string::npos) << "the dialog's rule beside it";
}

// At these two depths --optimized must make no difference, so the flat and the optimized run are
// expected to write identical files. Dithering is on in both, so it cannot account for a
// difference.
TEST_F(BatchCli, OptimizedMonochromeAnd16BitTakeTheFlatCut) {
    for (const char* depth : {"mono", "16bit"}) {
        const std::string flat = outDir(std::string("flat-") + depth), opt = outDir(std::string("opt-") + depth);
        test::CliResult a = run({"--to", "bmp", "--out", flat, "--colors", depth, "--flat", "--dither", inputs[0]});
        test::CliResult b = run({"--to", "bmp", "--out", opt, "--colors", depth, "--optimized", "--dither", inputs[0]});
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << depth << b.err;
        EXPECT_EQ(test::readFile(flat + "/p0.bmp"), test::readFile(opt + "/p0.bmp")) << depth;
    }
}

TEST_F(BatchCli, CompressionTheOutputCannotFollowIsWarnedOnceARun) {
    // Eight 256-color images over three workers: one warning for them all.
    std::vector<std::string> a = {"--to", "tif", "--compress", "g4", "--jobs", "3", "--out", outDir("t")};
    a.insert(a.end(), inputs.begin(), inputs.end());
    test::CliResult r = run(a);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning = "g4 codes monochrome TIF images only; 8-bit images are written with LZW";
    const std::size_t at = r.err.find(warning);
    EXPECT_NE(at, std::string::npos) << r.err;
    // Looks for a second copy from one character past the first. Had the first search found
    // nothing, at + 1 would wrap to 0 and search the whole text, which does no harm.
    EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
    // PCX always compresses: said once, and only when compression was chosen.
    a = {"--to", "pcx", "--compress", "none", "--jobs", "2", "--out", outDir("p")};
    a.insert(a.end(), inputs.begin(), inputs.end());
    r = run(a);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t pcx = r.err.find("always compressed; the compression option is ignored");
    EXPECT_NE(pcx, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("always compressed", pcx + 1), std::string::npos) << r.err;
    a = {"--to", "pcx", "--out", outDir("q")};
    a.insert(a.end(), inputs.begin(), inputs.end());
    // No compression option was given, so there is nothing to warn about.
    EXPECT_EQ(run(a).err.find("warning"), std::string::npos);
}

TEST_F(BatchCli, CegEncodingDithersAsConvertDoes) {
    const std::string d = outDir("ceg");
    // Holds the bytes of the previous pass. The loop runs without dither first, so in the second
    // pass this is the plain encoding to compare with.
    std::vector<std::uint8_t> dithered;
    for (bool dither : {false, true}) {
        std::vector<std::string> b = {"--to", "ceg", "--colors", "ceg2048", "--out", d, kSample};
        std::vector<std::string> c = {"convert", kSample, tmp.file("c.ceg"), "--colors", "ceg2048"};
        if (dither) {
            b.push_back("--dither");
            c.push_back("--dither");
        }
        test::CliResult r = run(b);
        ASSERT_EQ(r.status, 0) << r.err;
        r = test::runCli(c, {profile});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("no effect"), std::string::npos) << r.err;
        // Read within the loop because both passes write gradient.ceg into the same folder, the
        // second over the first.
        const std::vector<std::uint8_t> batch = test::readFile(d + "/gradient.ceg");
        EXPECT_EQ(test::readFile(tmp.file("c.ceg")), batch) << "dither " << dither;
        if (dither) {
            EXPECT_NE(batch, dithered) << "the dither changes the codes";
        }
        dithered = batch;
    }
}

TEST_F(BatchCli, ColorOptionsReachTheRun) {
    struct Case {
        std::vector<std::string> opts;
        int bits;  // of the BMP written
    };
    // Each row changes the depth of the written BMP, so an option lost on its way to the workers
    // shows as a wrong bit count.
    const Case cases[] = {
        {{"--colors", "mono"}, 1},
        {{"--colors", "16", "--optimized", "--dither"}, 4},
        {{"--colors", "24"}, 24},
        {{"--gray"}, 8},
        {{"--colors", "16bit"}, 24},  // BMP keeps the 16-bit class in 24 bits
    };
    int n = 0;
    for (const Case& k : cases) {
        const std::string d = outDir(numbered("c", n++));
        std::vector<std::string> a = {"--to", "bmp", "--out", d, inputs[0]};
        a.insert(a.end(), k.opts.begin(), k.opts.end());
        test::CliResult r = run(a);
        ASSERT_EQ(r.status, 0) << k.opts[0] << r.err;
        const std::vector<std::uint8_t> b = test::readFile(d + "/p0.bmp");
        ASSERT_GE(b.size(), 30u);
        // Byte 28 of a BMP is the low byte of its bits per pixel: 14 bytes of file header, then
        // offset 14 in the info header.
        EXPECT_EQ(b[28], k.bits) << k.opts[0];
    }
    // Each is refused as a usage error before any conversion counts. "3/3" is out of range because
    // three shards are numbered 0 to 2.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--colors", "7"},
                                         {"--colors", "ceg700"},  // not for BMP output
                                         {"--jobs", "0"},
                                         {"--shard", "3/3"},
                                         {"--palette", "median"},
                                         {"--bogus"}}) {
        std::vector<std::string> a = {"--to", "bmp", "--out", tmp.path().string(), inputs[0]};
        a.insert(a.end(), bad.begin(), bad.end());
        EXPECT_EQ(run(a).status, 2) << bad[0];
    }
    EXPECT_EQ(run({inputs[0]}).status, 2);  // no --to
    // --palette reaches the workers: the two methods make different files.
    std::vector<std::vector<std::uint8_t>> made;
    for (const char* method : {"classic", "best"}) {
        const std::string d = outDir(std::string("m-") + method);
        test::CliResult r = run({"--to", "bmp", "--out", d, inputs[0], "--colors", "16", "--optimized", "--palette", method});
        ASSERT_EQ(r.status, 0) << r.err;
        made.push_back(test::readFile(d + "/p0.bmp"));
    }
    // Only a difference is asked for, not which method is better; equal files would mean the
    // option was dropped.
    EXPECT_NE(made[0], made[1]);
}

}  // namespace
}  // namespace hm
