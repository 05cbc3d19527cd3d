// The MIDI family's part of the "In/Out" category: the keyboard types of its "MIDI" subcategory, each with
// its display name, help text, named messages, port names, creation arguments, flags and creator. Only the
// types this family has built are registered; the family record runs it in the "In/Out" step.
#pragma once

class QELTypeRepositoryFill;

// Gets "In/Out" and its "MIDI" subcategory and adds `zv_polyvkey` there.
void register_midi_io_types(QELTypeRepositoryFill* registry);
