// The playing fields as creation and the messages since left them, and what a host's switch-on puts back.
// Notes, silent samples and tuning runs never write the copy; every message writes into it what it changed.
// Nothing here allocates: the copy is part of the record, and a switch-on may come from the audio thread.
#include <cstring>
#include <type_traits>

#include "modules/brass/brass_rest.h"
#include "modules/brass/brass_state.h"

namespace
{
#define BRASS_REST_SAME_TYPE(type, name)                                                                     \
    static_assert(std::is_same<decltype(t_brass::name), type>::value, "the copy of " #name " has its type");
BRASS_PLAYING_FIELDS(BRASS_REST_SAME_TYPE)
#undef BRASS_REST_SAME_TYPE

const int rest_value_ids[] = {
    brass_gamma_selector,
    brass_gamma_min_selector,
    brass_gamma_max_selector,
    brass_frequency_shift,
    brass_reed_frequency,
    brass_reed_phase_lag,
    brass_reed_quality_factor,
    brass_reed_mu,
    brass_reed_H,
    brass_reed_W,
    brass_vel_ref,
    brass_gamma_ref,
    brass_tuning_done_led,
    brass_note_selector,
    brass_U_a,
    brass_zeta,
    brass_gamma_meter,
    brass_pitch_detected,
};
static_assert(sizeof(rest_value_ids) / sizeof(rest_value_ids[0]) == brass_rest_value_count,
              "one kept value for each parameter the playing sets");

template <class T> bool same_bits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
} // namespace

void brass_rest_keep(const t_brass* self, t_brass_rest& into)
{
#define BRASS_REST_KEEP(type, name) into.name = self->name;
    BRASS_PLAYING_FIELDS(BRASS_REST_KEEP)
#undef BRASS_REST_KEEP
    for (int k = 0; k < brass_rest_value_count; ++k)
        into.values[k] = brass_value(self, rest_value_ids[k]);
}

void brass_rest_fold(t_brass* self, const t_brass_rest& before, int id)
{
    // Field by field, by their bits: a value moved (even to a NaN or a -0) is the message's.
#define BRASS_REST_FOLD(type, name)                                                                          \
    if (!same_bits(self->name, before.name))                                                                 \
        self->rest.name = self->name;
    BRASS_PLAYING_FIELDS(BRASS_REST_FOLD)
#undef BRASS_REST_FOLD
    for (int k = 0; k < brass_rest_value_count; ++k)
    {
        // The message's own value was set before the notice: it counts as sent whatever it was.
        const float value = brass_value(self, rest_value_ids[k]);
        if (rest_value_ids[k] == id || !same_bits(value, before.values[k]))
            self->rest.values[k] = value;
    }
}

void brass_rest_put_back(t_brass* self)
{
    const t_brass_rest& rest = self->rest;
#define BRASS_REST_PUT_BACK(type, name) self->name = rest.name;
    BRASS_PLAYING_FIELDS(BRASS_REST_PUT_BACK)
#undef BRASS_REST_PUT_BACK
    for (int k = 0; k < brass_rest_value_count; ++k)
    {
        brass_set_value(self, rest_value_ids[k], rest.values[k]);
        brass_notify(self, rest_value_ids[k]);
    }
    std::memset(self->pressure_line, 0, sizeof(self->pressure_line));
    std::memset(self->flow_line, 0, sizeof(self->flow_line));
    std::memset(self->opening_line, 0, sizeof(self->opening_line));
    std::memset(self->fundamental_line, 0, sizeof(self->fundamental_line));
    // A message changes the lip relative to the one in place (a retuning's request recomputes the filter of
    // the last lip, a reed change keeps the last for a crossfade): the lip is made again from the copy's
    // frequency and the settings, with no crossfade, as each message sent since would leave it unplayed.
    brass_update_lip_filter(self);
    brass_copy_lip_set(self);
    self->lip_delay_glide = t_ramp{static_cast<double>(self->Da), static_cast<double>(self->Da), 0.0};
    self->phase_fade = self->slide_fade = 1.0;
    // The generator draws at every sample, silent or not: the first note starts it as creation left it,
    // however long the module runs before that note.
    self->noise_restart_pending = true;
}
