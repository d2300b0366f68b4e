// SPDX-License-Identifier: MIT
// The real platform layer of this target: the recursive lock under contention, including
// holders that sleep (so waiters go past their spin and must be woken), and the increment.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"

using namespace KAVRA;

namespace {

// A lost wake-up leaves a waiter asleep for good. Joins the threads, or, when they are still
// running long after any scheduling delay of a loaded machine, says so and ends the program:
// threads stuck in the lock can be neither joined nor left behind.
void JoinOrFail(std::vector<std::thread>* pThreads, const char* pszWhat)
{
    const int kDeadlineSeconds = 120;
    std::mutex m;
    std::condition_variable cv;
    bool bDone = false;
    std::thread joiner([&] {
        for (std::thread& th : *pThreads)
            th.join();
        std::lock_guard<std::mutex> g(m);
        bDone = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(m);
    if (!cv.wait_for(lk, std::chrono::seconds(kDeadlineSeconds), [&] { return bDone; })) {
        fprintf(stderr, "FAILED: %s: still waiting for the lock after %d s; a wake-up was lost\n", pszWhat,
                kDeadlineSeconds);
        fflush(stderr);
        _Exit(1);
    }
    lk.unlock();
    joiner.join();
}

TEST(PlatformTest, LockIsRecursiveAndExcludesOtherThreads)
{
    static PLATLOCK lock;
    PlatInitLock(&lock);
    PlatEnterLock(&lock);
    PlatEnterLock(&lock);
    std::atomic<bool> bEntered{false};
    std::vector<std::thread> other;
    other.emplace_back([&] {
        CLockGuard guard(&lock);
        bEntered = true;
    });
    PlatLeaveLock(&lock);
    // Whenever the other thread gets to run, it must still be kept out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bEntered) << "entered while the lock was still held once";
    PlatLeaveLock(&lock);
    JoinOrFail(&other, "the released lock's one waiter");
    EXPECT_TRUE(bEntered);
}

TEST(PlatformTest, NoWakeUpIsLostWhenHoldersSleep)
{
    static PLATLOCK lock;
    PlatInitLock(&lock);
    const int kThreads = 8, kRounds = 200;
    long nInside = 0, nTotal = 0;
    std::atomic<int> nOverlap{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                CLockGuard guard(&lock);
                CLockGuard again(&lock);
                if (++nInside != 1)
                    ++nOverlap;
                ++nTotal;
                // Now and then the holder sleeps, long past any waiter's spin.
                if ((i + t) % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --nInside;
            }
        });
    }
    JoinOrFail(&threads, "eight threads taking the lock in turn");
    EXPECT_EQ(nOverlap.load(), 0);
    EXPECT_EQ(nTotal, static_cast<long>(kThreads) * kRounds);
}

#ifndef _WIN32
// A thread of this process enters the lock and leaves it again; true when it got in.
bool AnotherThreadGetsIn(PLATLOCK* pLock, const char* pszWhat)
{
    std::atomic<bool> bEntered{false};
    std::vector<std::thread> other;
    other.emplace_back([&] {
        CLockGuard guard(pLock);
        bEntered = true;
    });
    JoinOrFail(&other, pszWhat);
    return bEntered;
}

// The thread that forks holds the lock, as a heap that forks inside one of the library's own
// calls would: the child's thread must still hold it, once, and then be able to give it to
// another thread, as the parent must.
TEST(PlatformTest, ForkKeepsTheForkingHoldersEntriesInBothProcesses)
{
    static PLATLOCK lock;
    PlatInitLock(&lock);
    PlatKeepLockAcrossFork(&lock);
    PlatEnterLock(&lock);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(120); // a child stuck in the lock ends, and the parent sees the signal
        std::atomic<bool> bEntered{false};
        std::vector<std::thread> other;
        other.emplace_back([&] {
            CLockGuard guard(&lock);
            bEntered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (bEntered)
            _Exit(2); // the child's copy of the holder had lost its entry
        PlatLeaveLock(&lock);
        JoinOrFail(&other, "the child's waiter after its holder left");
        _Exit(bEntered && AnotherThreadGetsIn(&lock, "a second thread of the child") ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
        << " (2: another thread got in while it was held; 3 or 142: it was never given back)";
    PlatLeaveLock(&lock);
    EXPECT_TRUE(AnotherThreadGetsIn(&lock, "the parent's lock after the fork"));
}
#endif

TEST(PlatformTest, IncrementReturnsEachValueOnceAndWraps)
{
    static volatile int32_t n = 0;
    const int kThreads = 4, kEach = 10000;
    std::vector<std::vector<int32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                seen[t].push_back(PlatIncrement(&n));
        });
    for (std::thread& th : threads)
        th.join();
    std::vector<bool> got(kThreads * kEach + 1, false);
    for (const std::vector<int32_t>& v : seen)
        for (int32_t k : v) {
            ASSERT_GE(k, 1);
            ASSERT_LE(k, kThreads * kEach);
            ASSERT_FALSE(got[k]) << k;
            got[k] = true;
        }
    n = INT32_MAX;
    EXPECT_EQ(PlatIncrement(&n), INT32_MIN);
}

} // namespace
