/*
 * Turns trigger edges into delayed, filtered impulses, with all running state held in one record.
 * Both creators read their line, then make_mallet allocates the record and installs the callbacks
 * and the parameter table. In mallet_process an edge starts a countdown, strike computes new
 * coefficients and adds the impulse, and plain_step lets the four stages ring out in between. The
 * coefficients of a strike hold until the next strike, a reset or a rate change, so parameter
 * messages only write fields that a later strike reads.
 */
#include "modules/modal/mallet.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/text/creation_line.h"
#include "modules/modal/mallet_common.h"
#include "modules/modal/modal_curves.h"

namespace
{
constexpr int strike_delay = 111;
// The last two stages' corner lies this many times above the first two's.
constexpr float stage_spread = 27.0f;
constexpr float qn4_stiffness = 500.0f;
constexpr float qn4_strength = 1.0f;

struct t_mallet
{
    // start returns the address of this member, and self_of leads from it back to the mallet.
    t_module header;
    float sample_rate;
    float log2_rate;
    float strength;
    // Depths by use in strike: 0 raises the corner, 1 lowers it, 2 scales the impulse in octaves.
    float mod[3];
    // b1 and c are the gain and the negated pole of stages one and two; f and h are the same for
    // stages three and four.
    float b1;
    float c;
    float f;
    float h;
    int trigger_request;
    int gate;
    // 1 from an edge until its strike. There is a single countdown, so a new edge while waiting
    // restarts it and the earlier strike never sounds.
    int waiting;
    int delay_base;
    int delay_counter;
    float stiffness;
    float s1, s2, s3, s4;
    unsigned char square_curve;
};

constexpr auto self_of = record_state<t_mallet>;
constexpr auto view_of = record_view<t_mallet>;

// Also runs on a rate change, where f and h stay as they are until the next strike sets all four
// coefficients.
void set_first_stages(t_mallet* self)
{
    const float a = static_cast<float>(self->stiffness * dsp::two_pi / self->sample_rate);
    self->b1 = a / (a + 1.0f);
    self->c = -1.0f / (a + 1.0f);
}

// Clears the run state and rebuilds the coefficients; stiffness, strength and depths survive.
// sample_rate and stiffness must be set before the call, as start does.
void mallet_reset(t_module* record)
{
    t_mallet* self = self_of(record);
    self->trigger_request = 0;
    self->gate = 0;
    self->waiting = 0;
    self->delay_base = strike_delay;
    self->delay_counter = strike_delay;
    self->log2_rate = mallet_log2_rate(self->sample_rate);
    set_first_stages(self);
    const float a = static_cast<float>(self->stiffness * dsp::two_pi / self->sample_rate);
    self->f = 7.0f * a / (1.0f + 7.0f * a);
    self->h = -1.0f / (1.0f + 7.0f * a);
    self->s1 = self->s2 = self->s3 = self->s4 = 0.0f;
}

// Each stage reads the value its predecessor has just computed, so the order matters: reversed,
// every stage would add a sample of delay.
float later_stages(t_mallet* self)
{
    self->s2 = self->b1 * self->s1 - self->c * self->s2;
    self->s3 = self->f * self->s2 - self->h * self->s3;
    self->s4 = self->f * self->s3 - self->h * self->s4;
    return self->s4;
}

float plain_step(t_mallet* self)
{
    self->s1 = dsp::anti_denormal - self->c * self->s1;
    return later_stages(self);
}

// The corner follows the stiffness inputs at the moment of the strike; the strength input scales the impulse.
float strike(t_mallet* self, float k, float q, float v)
{
    // Subtracting log2_rate divides by the rate: 500 Hz at 44100 without modulation gives a corner
    // of about 0.071, and g below about 1.92.
    const float corner =
        mallet_strike_corner(self->stiffness, k * self->mod[0] - q * self->mod[1] - self->log2_rate);
    self->c = -1.0f / (corner + 1.0f);
    // The root enters twice, on the impulse and again in stage two. For small corners this keeps
    // the peak of the first two stages nearly the same at any stiffness, while the pulse gets
    // longer as the corner falls.
    self->b1 = std::sqrt(corner) / (corner + 1.0f);
    const float g = stage_spread * corner;
    self->f = g / (g + 1.0f);
    self->h = -1.0f / (g + 1.0f);
    const float a = mallet_strength_factor(v * self->mod[2]);
    // The impulse is added to what is left of the last pulse, so a quick second strike does not
    // cut the first one off.
    self->s1 = self->strength * self->b1 * a - self->c * self->s1;
    self->waiting = 0;
    return later_stages(self);
}

// Samples from a rising edge to its strike: 111 halved per volt of stiffness modulation.
int strike_delay_for(const t_mallet* self, float k)
{
    // The raw input counts here, not scaled by mod[0]: at -1 the delay doubles to about 222
    // samples.
    return record_saturated_int(static_cast<float>(self->delay_base) / fast_exp2(k));
}

void mallet_process(t_module* record, int frames)
{
    t_mallet* self = self_of(record);
    const float* trigger = module_get_input_buffer(record, mallet::in_trigger);
    const float* stiffness = module_get_input_buffer(record, mallet::in_stiffness);
    const float* inverse = module_get_input_buffer(record, mallet::in_inverse_stiffness);
    const float* strength = module_get_input_buffer(record, mallet::in_strength);
    float* out = module_get_output_buffer(record, mallet::out_force);
    if (trigger == nullptr || stiffness == nullptr || inverse == nullptr || strength == nullptr ||
        out == nullptr)
        return;
    // Dropping the gate lets a requested strike count as an edge even while the trigger input is
    // held high. The early return above leaves the request pending for a later block.
    if (self->trigger_request && frames > 0)
        self->gate = 0;
    for (int n = 0; n < frames; ++n)
    {
        const float t = n == 0 && self->trigger_request ? 1.0f : trigger[n];
        if (self->gate == 0 && t > mallet_trigger_level)
        {
            self->gate = 1;
            const int delay = strike_delay_for(self, stiffness[n]);
            // The edge sample itself is the first of the delay. With a delay of 3 the counter
            // starts at 2, the next two samples are plain and the third one strikes.
            self->delay_counter = delay - 1;
            if (delay <= 0)
                out[n] = strike(self, stiffness[n], inverse[n], strength[n]);
            else
            {
                self->waiting = 1;
                out[n] = plain_step(self);
            }
            continue;
        }
        // A falling trigger only arms the next edge; a strike already waiting still happens.
        if (self->gate == 1 && t < mallet_trigger_level)
            self->gate = 0;
        if (self->waiting)
        {
            const int left = self->delay_counter;
            self->delay_counter = left - 1;
            out[n] = left > 0 ? plain_step(self) : strike(self, stiffness[n], inverse[n], strength[n]);
        }
        else
            out[n] = plain_step(self);
    }
    self->trigger_request = 0;
}

void mallet_tick(t_module*) {}

float depth_from(const t_mallet* self, float v)
{
    if (!self->square_curve)
        return modal_depth_from(v);
    // The factor is 1 / 63.5 squared, so position 127 gives 4. Position 64 would give about 1.016,
    // hence the special case.
    return v == 64.0f ? 1.0f : v * v * 0.00024800049141049385f;
}

int depth_position(const t_mallet* self, float depth)
{
    if (!self->square_curve)
        return modal_depth_position(depth);
    // Mirrors the special case of depth_from: the root alone would put depth 1 at 63.5.
    return depth == 1.0f ? 64 : record_clamped_position(std::sqrt(static_cast<double>(depth)) * 63.5);
}

using mallet_rows = t_mallet_rows<t_mallet>;

float stiffness_from_position(float v)
{
    // The exponent spans log2(800) over 128 positions: 0 gives 10 Hz, 64 about 283 Hz and 127
    // about 7590 Hz.
    return 10.0f * fast_exp2(mallet_held_position(v) * 0.0078125f * 9.643856163274995f);
}

double position_from_stiffness(double stiffness)
{
    // Inverse of the curve above. The 0.5 is a rounding offset whose fraction is not removed here:
    // 283 Hz gives about 64.5.
    return std::log(0.1 * stiffness) * 19.14845696575044 + 0.5;
}

float strength_from_position(float v)
{
    // The offset keeps position 0 above silence, at 0.015625; position 126 gives exactly 1.
    return mallet_held_position(v) / 128.0f + 0.015625f;
}

double position_from_strength(double strength)
{
    return std::floor((strength - 0.015625) * 128.0 + 0.5);
}

template <int K> void set_depth(t_module* record, const t_message*, float v, int)
{
    t_mallet* self = self_of(record);
    self->mod[K] = depth_from(self, mallet_held_position(v));
}

template <int K> double depth_answer(const t_module* record)
{
    const t_mallet* self = view_of(record);
    return depth_position(self, self->mod[K]);
}

template <int K> constexpr t_parameter_row depth_row(int id, const char* key)
{
    return field_row(row_float, id, key, record_element<&t_mallet::mod, K>)
        .setting_with(set_depth<K>)
        .answering_with(depth_answer<K>);
}

constexpr t_parameter_row mallet_table_rows[] = {
    mallet_rows::stiffness_row<stiffness_from_position, position_from_stiffness>(),
    mallet_rows::strength_row<strength_from_position, position_from_strength>(),
    depth_row<0>(mallet::mod1, "mod1"),
    depth_row<1>(mallet::mod2, "mod2"),
    depth_row<2>(mallet::mod3, "mod3"),
    mallet_rows::trigger_row(),
};

constexpr t_parameter_table mallet_table = mallet_parameter_table(mallet_table_rows);

t_module* make_mallet(CreationLine& reader, const t_mallet_line& fields, bool square_curve)
{
    // The creators must have read the fields before the name already. A null record passes on to
    // start, which returns null.
    t_mallet* self = module_new_record<t_mallet>(reader, 4, 1, "mallet");
    if (self != nullptr)
        self->square_curve = square_curve ? 1 : 0;
    return mallet_rows::start<mallet_table, set_first_stages, mallet_process, mallet_tick, mallet_reset>(
        self, fields);
}
} // namespace

t_module* create_mallet(const char* line)
{
    CreationLine reader(line);
    const t_mallet_line fields = mallet_line_read(reader);
    return make_mallet(reader, fields, false);
}

t_module* create_mallet_qn4(const char* line)
{
    CreationLine reader(line);
    // Stiffness and strength come from constants, so only the rate fields are read before the
    // name.
    const t_mallet_line fields = {reader.rate(), qn4_stiffness, qn4_strength};
    return make_mallet(reader, fields, true);
}
