// The brass wind instrument: a monophonic lip-reed model blown by a gate, a velocity or a breath
// controller, with per-note voicing tables and an automatic tuning of them.
#pragma once

struct t_module;

// "sr bs name".
t_module* create_brass(const char* line);

// "tune_instrument" asks for a full retuning of the note tables, which takes far longer than a block. The
// record only takes the request on the audio thread and hands it out at the next block's start; its owner
// runs the work on another thread with brass_run_retuning, and the record keeps playing on its old tables
// until the frame the new ones are due at, brass_retuning_latency_seconds of its own samples after the
// request, where it takes them, keeping what the messages sent since the request did (a result not ready
// there is taken at the first block after it is, and counted by brass_late_retunings as that frame passes,
// whether taken later or never; brass_late_retunings_waiting counts those not taken yet). brass_run_retuning answers false when nothing was handed out (or it already
// runs); it must not run twice at once for one record, and the record must outlive it. brass_finish_retuning
// is for the graph's holder between blocks (a host's call that waits): it runs what was asked on the calling
// thread and puts it in place at once.
bool brass_retuning_pending(t_module* record);
bool brass_run_retuning(t_module* record);
bool brass_finish_retuning(t_module* record);
unsigned brass_late_retunings(t_module* record);
unsigned brass_late_retunings_waiting(t_module* record);
