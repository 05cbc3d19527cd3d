#include "modular/dsp/age_chain.h"

void age_chain_advance(t_age_counter* counter)
{
    // Marks stop the walk, so a chain that loops back on itself ends after one round.
    while (counter)
    {
        if (counter->count < counter->maximum)
            ++counter->count;
        t_age_link* link = counter->link;
        if (!link)
            return;
        link->value = link->reset_value;
        if (link->mark)
            return;
        link->mark = 1;
        counter = link->next;
    }
}
