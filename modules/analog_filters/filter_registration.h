// What the registry learns about this family's types: the nine filters under "Filters", in the category's
// order (`vlowpass2`, `vhighpass2`, `vlowpass4`, `bandpass2`, `lowpass1`, `lowpass2`, `sbandpass2`,
// `highpass1`, `vbandpass2`; the multimode filter and the comb filter of the same category belong to their
// own families), and the capture modules `repeater` and `holder` under "Effects". Scripts build a type's
// default creation line from its parameters after the first two, so every list here is behaviour. A name the
// registry already knows keeps its first entry.
#pragma once

class QELTypeRepositoryFill;

void register_filter_types(QELTypeRepositoryFill* registry);
void register_capture_types(QELTypeRepositoryFill* registry);
