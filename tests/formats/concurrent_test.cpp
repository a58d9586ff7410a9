// Loads, conversions and saves share nothing: different files converted on
// eight threads at once give the bytes the same work gives one at a time.
// (scripts/test --tsan runs this under ThreadSanitizer.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "color/convert.h"
#include "color/flat.h"
#include "color/median_cut.h"
#include "formats/image_type.h"
#include "formats/registry.h"
#include "platform/display.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

// Keeps what a load said, for the thread that made it.
struct Collect : FormatHost {
    // Each call of convert has its own host, so this list needs no lock even with eight loads
    // running.
    std::vector<std::string> said;
    void report(const std::string&, const Message& m) override {
        said.push_back(m.id ? ERR_MessageText(m.id, m.args) : m.text);
    }
    // Answers at once, so no job waits for a user.
    bool ask(const LoadQuestion&) override { return true; }
};

// The index does three things: it picks the conversion, names the output file and gives the slot
// for the result. It must equal the job's position in the list.
struct Job {
    std::string in;
    int row;
    int index;
};

// One file through a load, one of four conversions and a save; the saved
// bytes, or what went wrong.
std::string convert(const Job& j, const std::string& outDir) {
    Collect host;
    Result<Loaded> l = FMT_ReadFile(j.row, j.in, &host);
    // A failure becomes the result text with the last message said, so the serial and parallel
    // runs are compared on failures too.
    if (!l) return "load failed: " + (host.said.empty() ? std::string() : host.said.back());
    const ImageType t = FMT_LoadedType(l->record, l->dib);
    // Only a starting value; each branch of the switch replaces it.
    Result<Dib> made = fail(0);
    int to = kFmtBmp;
    // The index picks the work: job 5 goes to the median cut without dither, since 5 % 8 is 5,
    // while jobs 1, 9 and 17 go there with dither.
    switch (j.index % 4) {
        case 0: made = FLAT_Reduce(l->dib, 8, !t.color), to = kFmtGif; break;
        case 1: made = MEDIAN_Reduce(l->dib, 16, j.index % 8 == 1, false), to = kFmtPcx; break;
        case 2: made = GRAY_Convert(l->dib), to = kFmtTga; break;
        default:
            // A source of 24 bits or more is cloned, because the loaded image keeps its own DIB.
            made = l->dib.bitCount() < 24 ? DEPTH_Convert(l->dib, 24) : Result<Dib>(l->dib.clone());
            to = kFmtTif;
            break;
    }
    if (!made) return "conversion failed: " + std::to_string(made.error());
    const Dib dib = made.take();
    // The plan is made from the converted DIB's depth, not the loaded one's, but the color flag
    // still comes from the loaded type.
    const SavePlan plan = FMT_PlanSave(to, ImageType{FMT_DepthClassOfBits(dib.bitCount()), t.color, false});
    // Named by index, so two jobs of one run never write the same file.
    const std::string out = outDir + "/" + std::to_string(j.index) + "." + FMT_GetExtension(to);
    if (!FMT_WriteFile(to, out, dib, SaveOptions{plan.color ? 4 : 0, 1, plan.depth}, &host))
        return "save failed: " + (host.said.empty() ? std::string() : host.said.back());
    // Read back from disk, so the comparison covers the file as written and not only the pixels in
    // memory.
    const std::vector<std::uint8_t> bytes = test::readFile(out);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Concurrent, EightThreadsConvertAsOneDoes) {
    HM_REQUIRE_CORPUS();
    test::Fixture fx;
    (void)DISP_Caps();
    const std::map<std::string, int> folders = {{"bmp", kFmtBmp}, {"pcx", kFmtPcx}, {"gif", kFmtGif},
                                                {"tga", kFmtTga}, {"tiff", kFmtTif}, {"sgi", kFmtRgb},
                                                {"sunras", kFmtRas}, {"iff", kFmtIff}};
    std::vector<Job> jobs;
    for (const auto& [folder, row] : folders) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(test::corpusDir() + "/" + folder))
            if (e.is_regular_file()) names.push_back(e.path().string());
        // Directory order is unspecified; sorting makes the five files taken, and the conversion
        // each one gets, the same on every run over the same corpus.
        std::sort(names.begin(), names.end());
        for (std::size_t i = 0; i < names.size() && i < 5; ++i) jobs.push_back({names[i], row, int(jobs.size())});
    }
    // At least three jobs for each of the eight threads.
    ASSERT_GE(jobs.size(), 24u);

    // Both runs use the same file names, so they need separate folders to keep one from
    // overwriting the other's output.
    test::TempDir serialDir, parallelDir;
    std::vector<std::string> serial(jobs.size()), parallel(jobs.size());
    // The serial run finishes before any thread starts, and its results are the reference.
    for (const Job& j : jobs) serial[std::size_t(j.index)] = convert(j, serialDir.path().string());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes jobs t, t + 8, t + 16 and so on. No two threads share a slot and the
            // vector is never resized, so the writes need no lock. As 8 is a multiple of 4, a
            // thread stays with one kind of conversion, and threads t and t + 4 run the same kind
            // side by side.
            for (std::size_t i = std::size_t(t); i < jobs.size(); i += 8)
                parallel[i] = convert(jobs[i], parallelDir.path().string());
        });
    // The results may be read only after every thread has been joined.
    for (std::thread& th : threads) th.join();

    int saved = 0;
    for (const Job& j : jobs) {
        const std::size_t i = std::size_t(j.index);
        EXPECT_EQ(parallel[i], serial[i]) << j.in;
        if (serial[i].rfind("load failed", 0) != 0 && serial[i].rfind("conversion failed", 0) != 0) ++saved;
    }
    EXPECT_GE(saved, 16) << "most corpus files load and convert";
    EXPECT_TRUE(fx.ui.shown.empty()) << "every message went to the loads' own hosts";
}

}  // namespace
}  // namespace hm
