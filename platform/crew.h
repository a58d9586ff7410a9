// Work inside one job cut into numbered chunks whose results do not depend
// on which thread runs them (a quantizer's passes over an image), and the
// threads that run them.
//
// Outside a crew a call takes threads of its own, up to its limit and the
// machine's cores. A batch runs as one crew with a fixed number of threads:
// a member's chunks run on that member and on the members that have no work
// of their own left (the queue of files is empty), so the run never uses
// more threads than it was given, and a crew of one runs every chunk on its
// one thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace hm {

class WorkCrew {
public:
    // A crew whose `members` threads will each join it, and `reserve`
    // threads more that the crew starts itself the first time a member
    // shares chunks (work that never does, converting small files, spares
    // their start); they help until every member is done.
    explicit WorkCrew(int members, int reserve = 0);
    // Waits for the reserve threads, which end once every member is done.
    ~WorkCrew();
    WorkCrew(const WorkCrew&) = delete;
    WorkCrew& operator=(const WorkCrew&) = delete;

    // The calling thread as a member while the object lives: its chunked
    // work is shared within the crew.
    class Member {
    public:
        explicit Member(WorkCrew& crew);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;
        // For a member with no work of its own left: runs the other members'
        // chunks until every member is in the same state. Called at most once
        // (the destructor does it for a member that never did).
        void helpOthers();

    private:
        WorkCrew& crew_;
        WorkCrew* outer_;
        bool idle_ = false;
    };

    // For a member that never came (its thread could not be started).
    void absent();
    int members() const { return members_; }

    // One call's chunks, while they are open to helpers.
    struct Share;

private:
    void runShared(Share& s);
    void help(bool member);
    void startReserve();

    std::mutex m_;
    std::condition_variable work_, left_;
    std::vector<Share*> open_;
    int members_;  // the threads in all, the reserve's included
    int busy_;     // members that still have work of their own
    int reserve_;
    std::atomic<bool> reserveStarted_{false};
    std::vector<std::thread> reserveThreads_;

    friend void CREW_RunChunks(int, int, void (*)(void*, int, int), void*);
};

// Whether the calling thread is a member of a crew of more than one thread
// (a batch running on several).
bool CREW_Shared();

// How many threads `CREW_ForChunks(chunks, maxThreads, f)` may run at once
// on the calling thread: its slots are 0 up to this (at least 1).
int CREW_Slots(int chunks, int maxThreads);

void CREW_RunChunks(int chunks, int maxThreads, void (*fn)(void*, int chunk, int slot), void* ctx);

// Runs f(chunk, slot) for every chunk from 0 to chunks - 1 and returns when
// all have run; the calling thread takes part with slot 0. No two threads
// share a slot at once.
template <class F>
void CREW_ForChunks(int chunks, int maxThreads, F&& f) {
    CREW_RunChunks(
        chunks, maxThreads, [](void* ctx, int chunk, int slot) { (*static_cast<std::remove_reference_t<F>*>(ctx))(chunk, slot); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace hm
