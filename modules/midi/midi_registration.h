// The "In/Out" category: the keyboards and MIDI controller sources of its "MIDI" subcategory, the audio
// inputs and outputs, the level meter, the transport sync types and the subpatch inlets and outlets, each
// with its display name, help text, named messages, port names, creation arguments, flags and creator, in
// the order the category lists them. The family record runs it in the "In/Out" step, before any other
// family's step for that category, so these descriptions are the ones kept. The types other families build
// (audio inputs and outputs, the level meter, the sync types) get the creator installed under their name,
// and none while their family has not installed one; inlets and outlets never have one.
#pragma once

class QELTypeRepositoryFill;

void register_midi_io_types(QELTypeRepositoryFill* registry);
