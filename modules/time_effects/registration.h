// The registry entries of the time-based effects under "Effects".
#pragma once

class QELTypeRepositoryFill;

void register_time_effect_types(QELTypeRepositoryFill* registry);

// The tremolo's help text; the voltage vibrato's entry shows it too.
extern const char tremolo_help[];

// The reverberator's panel lines after its width line; the soundboard's panel repeats them.
const char* reverberator_panel_lines();

// The four numbers and four dots of the reverberator's room-size switch, as they open its panel after the
// width line; the guitar soundboard draws its size switch's scale with the same lines.
const char* reverberator_size_scale();
