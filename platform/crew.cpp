#include "platform/crew.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace hm {

namespace {

thread_local WorkCrew* t_crew = nullptr;

}  // namespace

struct WorkCrew::Share {
    int chunks;
    int slots;
    void (*fn)(void*, int, int);
    void* ctx;
    std::atomic<int> next{0};
    int nextSlot = 1;  // slot 0 is the caller's
    int helpers = 0;   // helpers still running chunks of it
};

WorkCrew::WorkCrew(int members, int reserve)
    : members_(std::max(members, 1) + std::max(reserve, 0)), busy_(std::max(members, 1)), reserve_(std::max(reserve, 0)) {}

WorkCrew::~WorkCrew() {
    for (std::thread& t : reserveThreads_) t.join();
}

void WorkCrew::startReserve() {
    if (reserve_ == 0 || reserveStarted_.exchange(true)) return;
    // Only the first share's member gets here, once: the list is its alone
    // until the destructor.
    reserveThreads_.reserve(std::size_t(reserve_));
    for (int i = 0; i < reserve_; ++i) {
        try {
            reserveThreads_.emplace_back([this] {
                t_crew = this;
                help(false);
            });
        } catch (const std::system_error&) {
            break;  // fewer threads only cost time
        }
    }
}

WorkCrew::Member::Member(WorkCrew& crew) : crew_(crew), outer_(t_crew) { t_crew = &crew; }

WorkCrew::Member::~Member() {
    if (!idle_) helpOthers();
    t_crew = outer_;
}

void WorkCrew::Member::helpOthers() {
    if (idle_) return;
    idle_ = true;
    crew_.help(true);
}

void WorkCrew::absent() {
    {
        std::lock_guard<std::mutex> lock(m_);
        --busy_;
    }
    work_.notify_all();
}

void WorkCrew::help(bool member) {
    std::unique_lock<std::mutex> lock(m_);
    if (member) {
        --busy_;
        // The others may be waiting for the last member to come here.
        work_.notify_all();
    }
    for (;;) {
        // The open share with the fewest helpers that still has chunks and
        // a free slot (the oldest first).
        Share* pick = nullptr;
        for (Share* s : open_)
            if (s->next.load(std::memory_order_relaxed) < s->chunks && s->nextSlot < s->slots &&
                (!pick || s->helpers < pick->helpers))
                pick = s;
        if (pick) {
            const int slot = pick->nextSlot++;
            ++pick->helpers;
            lock.unlock();
            for (int c; (c = pick->next.fetch_add(1)) < pick->chunks;) pick->fn(pick->ctx, c, slot);
            lock.lock();
            if (--pick->helpers == 0) left_.notify_all();
            continue;
        }
        // A member with work of its own may still open a share; once none
        // has, none will.
        if (busy_ <= 0) return;
        work_.wait(lock);
    }
}

void WorkCrew::runShared(Share& s) {
    if (!reserveStarted_.load(std::memory_order_relaxed)) startReserve();
    {
        std::lock_guard<std::mutex> lock(m_);
        open_.push_back(&s);
    }
    work_.notify_all();
    for (int c; (c = s.next.fetch_add(1)) < s.chunks;) s.fn(s.ctx, c, 0);
    std::unique_lock<std::mutex> lock(m_);
    std::erase(open_, &s);
    left_.wait(lock, [&] { return s.helpers == 0; });
}

bool CREW_Shared() { return t_crew && t_crew->members() > 1; }

int CREW_Slots(int chunks, int maxThreads) {
    const int limit = t_crew ? t_crew->members()
                             : int(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, std::min({chunks, maxThreads, limit}));
}

void CREW_RunChunks(int chunks, int maxThreads, void (*fn)(void*, int, int), void* ctx) {
    const int slots = CREW_Slots(chunks, maxThreads);
    if (slots <= 1) {
        for (int c = 0; c < chunks; ++c) fn(ctx, c, 0);
        return;
    }
    if (WorkCrew* crew = t_crew) {
        WorkCrew::Share s{chunks, slots, fn, ctx};
        crew->runShared(s);
        return;
    }
    std::atomic<int> next{0};
    auto work = [&](int slot) {
        for (int c; (c = next.fetch_add(1)) < chunks;) fn(ctx, c, slot);
    };
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(slots - 1));
    try {
        for (int i = 1; i < slots; ++i) pool.emplace_back(work, i);
    } catch (const std::system_error&) {
        // Fewer threads only cost time.
    }
    work(0);
    for (std::thread& th : pool) th.join();
}

}  // namespace hm
