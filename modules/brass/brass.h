// The brass wind instrument: a monophonic lip-reed model blown by a gate, a velocity or a breath
// controller, with per-note voicing tables and an automatic tuning of them.
#pragma once

struct t_module;

// "sr bs name".
t_module* create_brass(const char* line);

// "tune_instrument" asks for a full retuning of the note tables, which takes far longer than a block. The
// record only takes the request on the audio thread; its owner runs the work on another thread with
// brass_run_retuning and the record keeps playing on its old tables until the block after the work ends,
// when it takes the new ones. brass_run_retuning answers false when nothing was asked (or it already runs);
// it must not run twice at once for one record, and the record must outlive it.
bool brass_retuning_pending(t_module* record);
bool brass_run_retuning(t_module* record);
