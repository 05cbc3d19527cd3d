// The registry entries of the time-based effects under "Effects".
#pragma once

class QELTypeRepositoryFill;

void register_time_effect_types(QELTypeRepositoryFill* registry);

// The tremolo's help text; the voltage vibrato's entry shows it too.
extern const char tremolo_help[];

// The reverberator's panel text; the soundboard's panel repeats every line after its width line.
extern const char* const reverberator_panel;

// The four numbers and four dots of the reverberator's room-size switch, as they open its panel after the
// width line; the guitar soundboard draws its size switch's scale with the same lines.
extern const char* const reverberator_size_scale;
