/*
 * Fills the ring with a repeating edge pattern; each init also resets heights to base, so the sub
 * update must run after it.
 */
#include "modules/analog_voice/zv_vco_impulses.h"

static void clear_vco_ring(t_vco_ring& ring)
{
    ring = t_vco_ring{};
}

void init_vco_ring_pulse_form(t_vco_ring& ring)
{
    // Leaves `current` at 0, so the first slot started is 1, a falling edge.
    clear_vco_ring(ring);
    for (int k = 0; k < vco_impulse_count; ++k)
    {
        t_vco_impulse& slot = ring.slots[k];
        const bool rising = k % 2 == 0;
        slot.base_height = rising ? 1.0f : -1.0f;
        slot.height = slot.base_height;
        // Slots 0, 4, 8 and 12 add the sub, 2, 6, 10 and 14 subtract it.
        slot.sub_weight = !rising ? 0.0f : (k % 4 == 0 ? 1.0f : -1.0f);
        slot.kind = rising ? vco_rising_edge : vco_falling_edge;
    }
}

void init_vco_ring_sawtooth_form(t_vco_ring& ring)
{
    clear_vco_ring(ring);
    for (int k = 0; k < vco_impulse_count; ++k)
    {
        t_vco_impulse& slot = ring.slots[k];
        slot.base_height = 1.0f;
        slot.height = 1.0f;
        slot.sub_weight = k % 2 == 0 ? 1.0f : -1.0f;
        slot.kind = vco_rising_edge;
        slot.position = -100.0f;
        slot.index = -3200;
        slot.fraction = -0.0f;
    }
}

void update_vco_sub_heights(t_vco_ring& ring, float sub_amount)
{
    // Working from the base height keeps repeated calls from accumulating: at 0.5, sawtooth
    // heights alternate between 1.5 and 0.5.
    for (t_vco_impulse& slot : ring.slots)
        slot.height = sub_amount > 0.01f ? slot.base_height + slot.sub_weight * sub_amount : slot.base_height;
}
