// `organ`: a street pipe organ in which every note sounds its own flue pipe (notes 36 to 96), blown by the
// jet-driven mouth. One record plays one note; a note change silences the previous pipe and restarts the
// mouth from rest.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_organ(const char* line);
