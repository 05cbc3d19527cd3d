// The one helper thread on which every plug-in instance of the process starts its script states while its
// own thread builds the synth. glibc gives each thread that allocates an arena of its own and keeps what an
// arena took resident after it is freed: a new thread per instance would spread the instances' script
// states over ever more arenas, while one thread kept for the process lets the next instances reuse what the
// closed ones freed.
#pragma once

#include <functional>
#include <future>

// Runs `work` on the helper thread under the calling thread's locale, after the work handed in before it;
// where no thread can be had it runs at once on the calling thread. The answer's get() waits for the work
// and passes on what it threw.
std::future<void> run_on_script_state_helper(std::function<void()> work);
