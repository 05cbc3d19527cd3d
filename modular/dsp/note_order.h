// Puts the note events of keys 0 to 23 ahead of the other note events of the same frame offset, each group
// keeping its order, so that modules that read the lowest keys as switches see them before the notes they
// affect. Events never cross from one frame offset to another.
#pragma once

class MidiEventBuffer;

void reorderLowNotesFirst(MidiEventBuffer& events);
