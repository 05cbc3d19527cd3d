#include "platform/clocks.h"
#include "platform/locks.h"
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <locale.h>
#include <stdexcept>
#include <thread>

TEST(CriticalSection, IsReentrantAndNullSafe)
{
    critical_section* lock = critical_section_new();
    critical_section_enter(lock);
    critical_section_enter(lock);
    EXPECT_TRUE(critical_section_try_enter(lock));
    critical_section_leave(lock);
    critical_section_leave(lock);
    critical_section_leave(lock);
    critical_section_free(lock);

    critical_section_enter(nullptr);
    critical_section_leave(nullptr);
    EXPECT_FALSE(critical_section_try_enter(nullptr));
    critical_section_free(nullptr);
}

TEST(CriticalSection, ExcludesOtherThreads)
{
    critical_section* lock = critical_section_new();
    int counter = 0;
    auto body = [](void* arg) -> unsigned long
    {
        auto* pair = static_cast<std::pair<critical_section*, int*>*>(arg);
        for (int i = 0; i < 10000; ++i)
        {
            CriticalSectionScope scope(pair->first);
            ++*pair->second;
        }
        return 0;
    };
    std::pair<critical_section*, int*> arg{lock, &counter};
    std::thread a = thread_start(body, &arg);
    std::thread b = thread_start(body, &arg);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
    critical_section_free(lock);
}

TEST(Clocks, TimersAndSecondsMoveForward)
{
    int64_t stamp = 0;
    timer_start(&stamp);
    const double t0 = time_in_seconds();
    sleep_ms(5);
    EXPECT_GE(timer_elapsed(&stamp), 0.004);
    EXPECT_GT(time_in_seconds(), t0);
}

// Work set aside runs on another thread under the caller's locale, and what it throws reaches the caller.
TEST(RunAside, RunsOnAnotherThreadUnderTheCallersLocaleAndPassesOnWhatItThrows)
{
    locale_t decimalPoint = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    ASSERT_NE(decimalPoint, static_cast<locale_t>(nullptr));
    const locale_t before = uselocale(decimalPoint);
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    locale_t ranUnder = static_cast<locale_t>(nullptr);
    run_aside(
        [&]
        {
            ranOn = std::this_thread::get_id();
            ranUnder = uselocale(static_cast<locale_t>(nullptr));
        })
        .get();
    EXPECT_NE(ranOn, caller);
    EXPECT_EQ(ranUnder, decimalPoint);

    std::future<void> failing = run_aside([] { throw std::runtime_error("no state"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    uselocale(before);
    freelocale(decimalPoint);
}

namespace
{
// Polls `condition` for up to 5 s; the watch looks every few milliseconds.
template <typename Condition> bool eventually(Condition condition)
{
    for (int k = 0; k < 5000 && !condition(); ++k)
        sleep_ms(1);
    return condition();
}
} // namespace

// A dozing thread sleeps until the process's watch finds it due or it is woken; one wake-up that comes
// before the doze is kept for it; once out of the watch its look is not asked again.
TEST(WatchedDoze, EndsWhenDueOrWokenAndIsNotAskedAfterLeaving)
{
    std::atomic<bool> due{false};
    std::atomic<int> asked{0};
    WatchedDoze doze(
        [&]
        {
            ++asked;
            return due.load() ? 0u : WatchedDoze::watch_period_ms;
        });
    doze.join();
    for (const bool byWatch : {true, false})
    {
        SCOPED_TRACE(byWatch ? "found due by the watch" : "woken");
        std::atomic<bool> done{false};
        std::thread sleeper(
            [&]
            {
                doze.doze();
                done = true;
            });
        ASSERT_TRUE(eventually([&] { return doze.dozing(); }));
        const int askedBefore = asked.load();
        ASSERT_TRUE(eventually([&] { return asked.load() > askedBefore + 2; }));
        EXPECT_FALSE(done.load());
        if (byWatch)
            due = true;
        else
            doze.wake();
        sleeper.join();
        EXPECT_TRUE(done.load());
        due = false;
    }
    doze.wake();
    doze.doze(); // returns at once for the wake-up it missed
    std::thread sleeper([&] { doze.doze(); });
    ASSERT_TRUE(eventually([&] { return doze.dozing(); }));
    doze.leave();
    const int askedAfterLeaving = asked.load();
    due = true;
    sleep_ms(20);
    EXPECT_EQ(asked.load(), askedAfterLeaving);
    EXPECT_TRUE(doze.dozing());
    doze.wake();
    sleeper.join();
}

// A sleeper that says it needs no look for a while is not asked sooner (a new sleeper's start aside), and
// never later than the longest look; one that needs none is asked at every period.
TEST(WatchedDoze, AsksAgainAfterTheWaitTheSleeperNames)
{
    for (const unsigned wait : {300u, 8u})
    {
        SCOPED_TRACE(wait);
        std::atomic<int> asked{0};
        WatchedDoze doze(
            [&]
            {
                ++asked;
                return wait;
            });
        doze.join();
        std::thread sleeper([&] { doze.doze(); });
        ASSERT_TRUE(eventually([&] { return asked.load() >= 2; }));
        const auto start = std::chrono::steady_clock::now();
        const int askedAtStart = asked.load();
        sleep_ms(700);
        const double elapsedMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const unsigned spacing = std::min(wait, WatchedDoze::longest_look_ms);
        // Load can only make looks rarer: the bound holds on any machine.
        EXPECT_LE(asked.load() - askedAtStart, static_cast<int>(elapsedMs / spacing) + 2);
        EXPECT_GE(asked.load() - askedAtStart, 1);
        doze.wake();
        sleeper.join();
        doze.leave();
    }
}

// A sleeper that dozes again and again, each time wanting no look before the watch's next, never wakes the
// watch: the other sleeper is asked no more often than it asks for.
TEST(WatchedDoze, ASleeperThatWantsNoEarlierLookLeavesTheWatchAlone)
{
    constexpr unsigned wait = 100;
    std::atomic<int> asked{0};
    WatchedDoze steady(
        [&]
        {
            ++asked;
            return wait;
        });
    WatchedDoze restless([] { return WatchedDoze::longest_look_ms; });
    steady.join();
    restless.join();
    std::thread steadySleeper([&] { steady.doze(); });
    ASSERT_TRUE(eventually([&] { return asked.load() >= 1; }));
    std::atomic<bool> stop{false};
    std::atomic<int> dozes{0};
    std::thread restlessSleeper(
        [&]
        {
            while (!stop.load())
            {
                restless.doze(WatchedDoze::longest_look_ms);
                ++dozes;
            }
        });
    const auto start = std::chrono::steady_clock::now();
    const int askedAtStart = asked.load();
    for (int k = 0; k < 50; ++k)
    {
        sleep_ms(10);
        restless.wake();
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(asked.load() - askedAtStart, static_cast<int>(elapsedMs / wait) + 2);
    EXPECT_GE(dozes.load(), 10);
    stop = true;
    restless.wake();
    restlessSleeper.join();
    steady.wake();
    steadySleeper.join();
    steady.leave();
    restless.leave();
}

// A doze ends by itself once its own time is up, also for a sleeper the watch never finds due; its look is
// not asked while it is awake.
TEST(WatchedDoze, EndsWhenItsOwnTimeIsUp)
{
    std::atomic<int> asked{0};
    WatchedDoze doze(
        [&]
        {
            ++asked;
            return WatchedDoze::watch_period_ms;
        });
    doze.join();
    for (int k = 0; k < 3; ++k)
    {
        doze.doze(0, 30);
        EXPECT_FALSE(doze.dozing());
    }
    const int askedAwake = asked.load();
    sleep_ms(20);
    EXPECT_EQ(asked.load(), askedAwake);
    doze.leave();
}

// A join with a deadline: a thread that ends is joined, its handle emptied; one still running at the deadline
// is left as it was, for its owner to let go of. The running thread is held on a flag, so that which of the
// two it is never depends on the machine's speed.
TEST(JoinBy, JoinsAThreadThatEndsAndLeavesOneStillRunningAtTheDeadline)
{
    struct Case
    {
        const char* name;
        bool held;                                 // the thread is still running at the deadline
        std::chrono::milliseconds deadlineFromNow; // negative: passed already
        bool joined;
    };
    const Case cases[] = {
        {"ends, the deadline far ahead", false, std::chrono::milliseconds(60000), true},
        {"still running, the deadline passed already", true, std::chrono::milliseconds(-1), false},
        {"still running, the deadline a little ahead", true, std::chrono::milliseconds(20), false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        std::atomic<bool> released{!row.held};
        std::thread thread(
            [&released]
            {
                while (!released.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        EXPECT_EQ(join_by(thread, std::chrono::steady_clock::now() + row.deadlineFromNow), row.joined);
        EXPECT_EQ(thread.joinable(), !row.joined);
        released.store(true);
        if (thread.joinable())
            thread.join();
    }
}
