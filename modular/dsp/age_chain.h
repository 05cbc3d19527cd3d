// The age-chain walker that the voice allocators share. A chain alternates counter nodes and link nodes:
// advancing raises a counter (up to its maximum), reloads its link and marks it, then carries on with the
// next counter until it meets a link that was already marked or the chain ends.
#pragma once

#include <cstdint>

struct t_age_link;

struct t_age_counter
{
    int32_t count;
    int32_t maximum;
    t_age_link* link;
};

struct t_age_link
{
    int32_t reset_value;
    int32_t value;
    uint8_t mark;
    t_age_counter* next;
};

void age_chain_advance(t_age_counter* counter);
