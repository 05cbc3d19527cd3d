// The one helper thread on which every plug-in instance of the process starts its script states while its
// own thread builds the synth. glibc gives each thread that allocates an arena of its own and keeps what an
// arena took resident after it is freed: a new thread per instance would spread the instances' script
// states over ever more arenas, while one thread kept while instances live lets the next instances reuse what
// the closed ones freed. The same thread takes the work of a closing
// instance that need not keep the host's thread: freeing what only the instance used, and giving the freed
// memory back to the system. Each helper's thread starts with the first work handed to it and ends as soon
// as it has none left and, for the script-state helper, no instance lives: a host whose instances have all
// closed, or that only scanned the plug-in, keeps no thread of ours.
#pragma once

#include <functional>
#include <future>

// Runs `work` on the helper thread under the calling thread's locale, after the work handed in before it;
// where no thread can be had it runs at once on the calling thread. The answer's get() waits for the work
// and passes on what it threw; an answer dropped unread waits for nothing.
std::future<void> run_on_script_state_helper(std::function<void()> work);

// Two more threads of the same kind serve the editors, so that their work waits neither for each other nor
// for the script states: the editor helper takes the GUI framework down after the last instance, and the font
// helper has the installed fonts scanned ahead of the first editor of the process.
std::future<void> run_on_editor_helper(std::function<void()> work);
std::future<void> run_on_font_helper(std::function<void()> work);

// Gives what the process freed back to the system (glibc keeps it in its arenas until trimmed) on the helper
// thread, once nothing has been asked of the helper for a short while: instances closed in a row are trimmed
// for once, after the last, and a trim never holds up work handed in meanwhile. Once exit has begun, none is
// done.
void trim_heap_on_script_state_helper();

// Every instance holds the script-state helper while it lives: its thread, and so its arena, stays the same
// for every instance then, and the next instances reuse what the closed ones freed there; with no holder left
// it ends once its work (and a trim asked for) is done.
void hold_script_state_helper();
void let_go_of_script_state_helper();

// Has the helpers stop first at exit: the editor and font helpers drop work not begun, the script-state
// helper goes on with what was handed to it, and work handed in later runs where it is asked for (or, for
// the editor and font helpers, not at all). A task under way is never awaited to its end: the editors'
// helpers are given a few seconds in all to finish theirs (a font scan takes far less), since exit then
// destroys what it uses; a script's start is not waited for at all. A thread left at its task goes with the
// process: the objects its work uses are never destroyed (JUCE's are made as the library loads). Called
// before any work is handed in.
void stop_helpers_at_exit();

// The same, registered once as the library loads, after JUCE's statics are made: a host's thread may make the
// first instance after exit has run its handlers, with the libraries' own finalisers (Xlib frees its locks)
// still to come, and a registration then would only run after them. Registered at load, it runs before
// them, and the helpers drop or run in place whatever that construction hands in later.
void stop_helpers_at_exit_from_load();
