// The state the gains and the on/off switches share: one to four channels, each with its own ramp, and the
// steps their parameter rows take for channel K.
#pragma once

#include <string>

#include "modular/records/module.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modules/analog_mixers/mixer_slots.h"
#include "params/number_text.h"
#include "params/smooth_var.h"

namespace analog_mixers
{
constexpr int max_ramp_channels = 4;

struct t_ramp_channels
{
    t_module header;
    float sampling_rate;
    int channels;
    t_smooth_var ramps[max_ramp_channels];
};

constexpr auto ramp_channels_of = record_state<t_ramp_channels>;

// The record of `channels` inputs and outputs, every ramp standing at 0; null when the line is refused.
inline t_ramp_channels* new_ramp_channels(CreationLine& creation, int channels, const char* type_name)
{
    t_ramp_channels* self =
        module_new_record_at_rate<t_ramp_channels>(creation, channels, channels, type_name);
    if (self == nullptr)
        return nullptr;
    self->channels = channels;
    for (t_smooth_var& ramp : self->ramps)
        ramp.setNow(0.0f, gain_ramp_length);
    return self;
}

template <int K> bool has_channel(const t_module* record)
{
    return K < record_view<t_ramp_channels>(record)->channels;
}

template <int K> void* channel_target(t_module* record)
{
    return &ramp_channels_of(record)->ramps[K].target;
}

// A loaded value takes effect at once.
template <int K> void load_channel(t_module* record, const std::string& text)
{
    ramp_channels_of(record)->ramps[K].setNow(NumberText::readFloat(text), gain_ramp_length);
}
} // namespace analog_mixers
