// Xlib's process-wide locks at the process's end. libX11's finaliser (`XFreeThreads`), run after every exit
// handler, frees them: a thread still inside Xlib then must not take a freed lock. A thread exiting beside
// another inside Xlib met it in 1 of 30 to 70 processes of a plain program on a busy machine; the test runs
// Xlib's own end itself, in a child process (child_process.h), where the window system's start has noted
// Xlib's locks as an editor's first opening does, and the child ends with the status it chose.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <thread>

#include "child_process.h"
#include "ui/xlib_locks.h"
#include "xlib_locks_taken.h"

#include <X11/Xlib.h>

namespace xlib_locks_test
{
constexpr int chosenStatus = 7;

// Xlib's own end, run where a test can reach what comes after it: every lock taken again afterwards, from
// this thread and from another.
TEST(XlibLocks, EveryLockIsTakenAfterXlibsOwnEndFromAnyThread)
{
    if (ui_child::is_child())
    {
        std::setlocale(LC_ALL, "C");
        findXlibLocks();
        take_xlibs_locks(0);
        keepXlibLocksPastItsEnd();
        keepXlibLocksPastItsEnd(); // every exit handler of every copy may ask
        XFreeThreads();
        for (unsigned round = 0; round < 100; ++round)
            take_xlibs_locks(round);
        std::thread other(
            []
            {
                for (unsigned round = 0; round < 100; ++round)
                    take_xlibs_locks(round);
            });
        other.join();
        std::exit(chosenStatus);
    }
    const ui_child::Outcome outcome = ui_child::run_as_child({});
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, chosenStatus) << outcome.output;
}

} // namespace xlib_locks_test
