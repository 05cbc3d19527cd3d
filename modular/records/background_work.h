// Long work a module record hands out for another thread (table builds that take far longer than a block).
// A record offers it through its get_capability slot:
//     get_capability(record, background_work, t_background_work*) answers 1 and fills the job.
// `pending` and `run` are safe while the record is processing on the audio thread: they touch only what
// the record set aside for the work. `pending` answers whether work waits; `run` does it on the calling
// thread and answers whether it ran. The caller keeps the record alive meanwhile and never runs one
// record's work twice at once. The record takes a result at a frame of its own timeline (a fixed number of
// its samples after the request), never when the work happens to end; `late` counts the results that were
// not ready at that frame, once each as the frame passes, whether taken later or never, and `late_waiting`
// how many of those the record has not put in place yet (all of them on any thread). `finish` is only for
// the graph's holder between blocks (a host's call that waits for it): it does what was asked on the calling
// thread and puts the result in place at once, so the next block plays it; it answers whether it finished
// any.
#pragma once

struct t_module;

// Follows the codes of t_capability (modular/records/module.h).
constexpr int background_work = 19;

struct t_background_work
{
    bool (*pending)(t_module* record);
    bool (*run)(t_module* record);
    t_module* record;
    bool (*finish)(t_module* record);
    unsigned (*late)(t_module* record);
    unsigned (*late_waiting)(t_module* record);
};
