// The batch run on several threads: the files it writes and what it counts
// are those of one thread, every message names the file its own worker was
// on, and "Cancel Batch?" stops it. (scripts/test --tsan runs these under
// ThreadSanitizer.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "formats/registry.h"
#include "platform/errors.h"
#include "tasks/batch.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

struct Said {
    std::string file;  // the file the worker was on
    std::string text;
};

// A worker that keeps every message with the file it was working on, and
// answers "Cancel Batch?" as told.
class RecordingWorker : public HeadlessBatchHost {
public:
    RecordingWorker(std::vector<Said>& said, MsgAnswer answer) : said_(said), ui_(*this, answer) {}
    ImageWindow* open(const std::string& path) override {
        file_ = path;
        return HeadlessBatchHost::open(path);
    }
    int save(ImageWindow& w, const std::string& path) override {
        file_ = path;
        return HeadlessBatchHost::save(w, path);
    }
    UiService* messages() override { return &ui_; }

private:
    struct Ui : UiService {
        Ui(RecordingWorker& owner, MsgAnswer a) : w(owner), answer(a) {}
        MsgAnswer messageBox(const MessageBox& box) override {
            w.said_.push_back({w.file_, box.text});
            return box.buttons == MsgButtons::YesNo ? answer : MsgAnswer::Ok;
        }
        RecordingWorker& w;
        MsgAnswer answer;
    };
    std::vector<Said>& said_;
    std::string file_;
    Ui ui_;
};

// The run's host: makes recording workers, each with its own list.
class Pool : public HeadlessBatchHost {
public:
    explicit Pool(MsgAnswer answer = MsgAnswer::No) : answer_(answer), said_(64) {}
    std::unique_ptr<BatchHost> worker() override {
        if (made_ == said_.size()) return nullptr;
        return std::make_unique<RecordingWorker>(said_[made_++], answer_);
    }
    std::size_t made() const { return made_; }
    std::vector<Said> said() const {
        std::vector<Said> all;
        for (const auto& s : said_) all.insert(all.end(), s.begin(), s.end());
        return all;
    }

private:
    MsgAnswer answer_;
    std::vector<std::vector<Said>> said_;
    std::size_t made_ = 0;
};

class ConcurrentBatch : public ::testing::Test {
protected:
    void SetUp() override {
        FMT_SetLoadFormat(kFmtAll);
        FMT_SetSaveFormat(kFmtGif);
        o.colorClass = 2;  // 256 colors, median cut: the heaviest reduction
        o.flatCut = 0;
    }
    // Corpus files of several formats and sizes, then every hostile file of
    // the same folders, as a job writing N.GIF for entry N.
    BatchJob corpusJob() {
        std::vector<std::string> good, hostile;
        for (const char* folder : {"pcx", "bmp", "gif", "tga"}) {
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(test::corpusDir() + "/" + folder))
                if (e.is_regular_file()) names.push_back(e.path().string());
            std::sort(names.begin(), names.end());
            names.resize(std::min<std::size_t>(names.size(), 8));
            good.insert(good.end(), names.begin(), names.end());
            const fs::path bad = fs::path(test::corpusDir()) / folder / "bad";
            if (fs::is_directory(bad))
                for (const auto& e : fs::directory_iterator(bad))
                    if (e.is_regular_file()) hostile.push_back(e.path().string());
        }
        std::sort(hostile.begin(), hostile.end());
        BatchJob job;
        // Failures spread among the good files.
        for (std::size_t i = 0, h = 0; i < good.size(); ++i) {
            job.push_back({good[i], ""});
            if (i % 4 == 3 && h < hostile.size()) job.push_back({hostile[h++], ""});
        }
        for (std::size_t i = 0; i < job.size(); ++i) job[i].output = std::to_string(i) + ".GIF";
        return job;
    }
    test::Fixture fx;
    BatchOptions o;
};

TEST_F(ConcurrentBatch, EightWorkersWriteAndCountWhatOneDoes) {
    HM_REQUIRE_CORPUS();
    const BatchJob job = corpusJob();
    ASSERT_GE(job.size(), 30u);
    test::TempDir serialDir, parallelDir;

    Pool one, eight;
    fx.ui.answers.assign(job.size(), MsgAnswer::No);
    const BatchResult s = BAT_Run(job, o, one, serialDir.path().string(), 1);
    const BatchResult p = BAT_Run(job, o, eight, parallelDir.path().string(), 8);
    EXPECT_EQ(one.made(), 0u) << "one job runs on the calling thread";
    EXPECT_EQ(eight.made(), 8u);
    EXPECT_TRUE(s.complete);
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.converted, s.converted);
    EXPECT_EQ(p.failed, s.failed);
    EXPECT_EQ(p.failedInputs, s.failedInputs) << "failures in job order";
    EXPECT_GE(s.converted, 24);
    EXPECT_GE(s.failed, 2);
    for (std::size_t i = 0; i < job.size(); ++i) {
        const fs::path a = serialDir.path() / job[i].output, b = parallelDir.path() / job[i].output;
        ASSERT_EQ(fs::exists(a), fs::exists(b)) << job[i].input;
        if (fs::exists(a)) {
            EXPECT_EQ(test::readFile(a.string()), test::readFile(b.string())) << job[i].input;
        }
    }

    // The serial run spoke through the program's service; the workers each
    // through their own, naming the file that worker was on: every failed
    // input, and only those (none had a message about another's file).
    const std::set<std::string> failed(p.failedInputs.begin(), p.failedInputs.end());
    std::set<std::string> named;
    for (const Said& m : eight.said()) {
        EXPECT_TRUE(failed.count(m.file)) << m.file << ": " << m.text;
        named.insert(m.file);
    }
    EXPECT_EQ(named, failed);
    std::size_t serialMessages = 0;
    for (const MessageBox& b : fx.ui.shown) serialMessages += b.text.find("Cancel Batch?") != std::string::npos;
    EXPECT_EQ(serialMessages, s.failedInputs.size());
    EXPECT_EQ(fx.ui.shown.size(), serialMessages) << "no worker message went to the program's service";
}

TEST_F(ConcurrentBatch, YesToCancelBatchStopsTheWorkers) {
    HM_REQUIRE_CORPUS();
    BatchJob job = corpusJob();
    // A hostile file first, so the question comes early.
    auto bad = std::find_if(job.begin(), job.end(), [](const BatchEntry& e) { return e.input.find("/bad/") != std::string::npos; });
    ASSERT_NE(bad, job.end());
    std::rotate(job.begin(), bad, bad + 1);
    test::TempDir out;
    Pool pool(MsgAnswer::Yes);
    const BatchResult r = BAT_Run(job, o, pool, out.path().string(), 4);
    EXPECT_FALSE(r.complete);
    EXPECT_NE(std::find(r.failedInputs.begin(), r.failedInputs.end(), job[0].input), r.failedInputs.end());
    EXPECT_EQ(ERR_GetBatchCancel(), 0);
    EXPECT_FALSE(ERR_BatchRunning());
}

TEST(ConcurrentBatchBudget, SharesThatDoNotFitWaitAndOneAlwaysGoes) {
    // Each share is more than half the budget: never two at once.
    BatchBudget budget(100);
    std::atomic<int> holding{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                budget.take(60);
                const int now = ++holding;
                int m = most.load();
                while (now > m && !most.compare_exchange_weak(m, now)) {
                }
                std::this_thread::yield();
                --holding;
                budget.give(60);
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(budget.peak(), 60u);
    // One share larger than the whole budget is let through alone.
    budget.take(500);
    budget.give(500);
    EXPECT_EQ(budget.peak(), 500u);
    EXPECT_GT(BatchBudget::fromAvailableMemory(), 0u);
    EXPECT_EQ(BatchBudget::imageNeed(4000, 3000, 36000000), 36000000u + 48000000u + (1u << 20));
}

}  // namespace
}  // namespace hm
