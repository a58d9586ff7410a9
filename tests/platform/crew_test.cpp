// Chunked work and the crew that shares it: every chunk runs once, no two
// threads hold a slot at once, a crew of one runs everything on its thread,
// and the members with nothing left help the others. (scripts/test --tsan
// runs these under ThreadSanitizer.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/crew.h"

namespace hm {
namespace {

// What a call's chunks saw: how often each ran, and any slot taken by two
// threads at once.
struct Tally {
    explicit Tally(int chunks, int slots) : runs(std::size_t(chunks)), inSlot(std::size_t(slots)) {}
    std::vector<std::atomic<int>> runs;
    std::vector<std::atomic<int>> inSlot;
    std::atomic<bool> slotShared{false}, slotOutOfRange{false};
    std::atomic<int> otherSlots{0};

    void enter(int chunk, int slot) {
        if (slot < 0 || std::size_t(slot) >= inSlot.size()) {
            slotOutOfRange = true;
            return;
        }
        if (inSlot[std::size_t(slot)].fetch_add(1) != 0) slotShared = true;
        ++runs[std::size_t(chunk)];
        if (slot != 0) ++otherSlots;
    }
    void leave(int slot) {
        if (slot >= 0 && std::size_t(slot) < inSlot.size()) --inSlot[std::size_t(slot)];
    }
    void expectEachOnce() const {
        EXPECT_FALSE(slotShared.load());
        EXPECT_FALSE(slotOutOfRange.load());
        for (std::size_t c = 0; c < runs.size(); ++c) EXPECT_EQ(runs[c].load(), 1) << "chunk " << c;
    }
};

// Runs `chunks` chunks on the calling thread's crew (or threads of their
// own); the chunk that comes first waits, up to a few seconds, until another
// slot has run one, when `waitForHelp`.
void runChunks(Tally& t, int chunks, int maxThreads, bool waitForHelp) {
    std::atomic<bool> first{true};
    CREW_ForChunks(chunks, maxThreads, [&](int chunk, int slot) {
        t.enter(chunk, slot);
        if (waitForHelp && first.exchange(false)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (t.otherSlots.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        t.leave(slot);
    });
}

TEST(ConcurrentCrew, OutsideACrewTheCallTakesThreadsOfItsOwn) {
    const int slots = CREW_Slots(64, 4);
    EXPECT_EQ(slots, std::min(4, int(std::max(1u, std::thread::hardware_concurrency()))));
    EXPECT_EQ(CREW_Slots(1, 4), 1);
    EXPECT_EQ(CREW_Slots(0, 4), 1);
    Tally t(64, slots);
    runChunks(t, 64, 4, slots > 1);
    t.expectEachOnce();
    if (slots > 1) {
        EXPECT_GT(t.otherSlots.load(), 0);
    }
    // No chunks: nothing runs, nothing waits.
    CREW_ForChunks(0, 4, [](int, int) { ADD_FAILURE() << "a chunk of none"; });
}

TEST(ConcurrentCrew, ACrewOfOneRunsEverythingOnItsThread) {
    WorkCrew crew(1);
    WorkCrew::Member member(crew);
    EXPECT_EQ(CREW_Slots(64, 8), 1);
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<int> elsewhere{0}, ran{0};
    CREW_ForChunks(64, 8, [&](int, int slot) {
        ++ran;
        if (std::this_thread::get_id() != self || slot != 0) ++elsewhere;
    });
    EXPECT_EQ(ran.load(), 64);
    EXPECT_EQ(elsewhere.load(), 0);
}

// One member with work and three threads more, either members with nothing
// of their own or the crew's reserve: the three take part in its chunks; the
// slots never exceed the crew or the call's limit; and each returns from
// helping only when the one with work is done.
TEST(ConcurrentCrew, IdleMembersAndTheReserveHelpWithTheOthersChunks) {
    for (const bool reserve : {false, true})
        for (const int maxThreads : {8, 2}) {
            SCOPED_TRACE(testing::Message() << (reserve ? "reserve " : "members ") << maxThreads);
            WorkCrew crew(reserve ? 1 : 4, reserve ? 3 : 0);
            const int slots = std::min(4, maxThreads);
            Tally a(200, slots), b(50, slots);
            std::atomic<bool> busyDone{false};
            std::atomic<int> helpersBack{0}, helpersEarly{0};
            std::vector<std::thread> helpers;
            for (int i = 0; !reserve && i < 3; ++i)
                helpers.emplace_back([&] {
                    WorkCrew::Member member(crew);
                    member.helpOthers();
                    if (!busyDone.load()) ++helpersEarly;
                    ++helpersBack;
                });
            {
                WorkCrew::Member member(crew);
                EXPECT_EQ(CREW_Slots(200, maxThreads), slots);
                runChunks(a, 200, maxThreads, true);
                runChunks(b, 50, maxThreads, false);
                busyDone = true;
            }
            for (std::thread& th : helpers) th.join();
            a.expectEachOnce();
            b.expectEachOnce();
            EXPECT_GT(a.otherSlots.load(), 0) << "no helper took part";
            EXPECT_EQ(helpersBack.load(), reserve ? 0 : 3);
            EXPECT_EQ(helpersEarly.load(), 0);
        }
}

// Every member with work of its own, each cutting its work into chunks, as
// batch workers do: everything runs once and all of them end.
TEST(ConcurrentCrew, MembersThatAllHaveWorkShareWithoutLosingAChunk) {
    constexpr int kMembers = 6, kCalls = 40, kChunks = 37;
    WorkCrew crew(kMembers);
    std::vector<std::atomic<int>> runs(std::size_t(kMembers * kCalls * kChunks));
    std::vector<std::thread> members;
    for (int m = 0; m < kMembers; ++m)
        members.emplace_back([&, m] {
            WorkCrew::Member member(crew);
            // Fewer calls for some, so that they go idle and help early.
            for (int call = 0; call < kCalls - 5 * m; ++call)
                CREW_ForChunks(kChunks, 8, [&](int chunk, int) {
                    ++runs[std::size_t((m * kCalls + call) * kChunks + chunk)];
                });
        });
    for (std::thread& th : members) th.join();
    for (int m = 0; m < kMembers; ++m)
        for (int call = 0; call < kCalls; ++call)
            for (int chunk = 0; chunk < kChunks; ++chunk)
                EXPECT_EQ(runs[std::size_t((m * kCalls + call) * kChunks + chunk)].load(), call < kCalls - 5 * m ? 1 : 0);
}

}  // namespace
}  // namespace hm
