/*
 * Plays a gated wavetable oscillator whose key contacts close and open after a random delay and
 * with a bouncing level. Process turns the gate into key up or down for each sample; a small state
 * machine then advances the phase, reads the wave and scales it by an attack or release table. The
 * tables are built once and shared by the instances, which hold pointers into them, while phase,
 * contact state and random stream belong to each instance. Parameter hooks and loading keep the
 * cached pitch offset and table pointers in step with the stored settings.
 */
#include "modules/strings/tone_wheel.h"

#include <cmath>
#include <istream>
#include <ostream>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/shared_random.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/port_blocks.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"

namespace
{
constexpr int wave_size = 4096;
constexpr int contact_size = 512;
constexpr int key_width = 17;
// An exponent of 2: 2^8.03133 is about 261.6 Hz, the pitch played at input 0 with ratio 1 and no
// fine tune.
constexpr float middle_c_octaves = 8.03133f;

// Indexed from 0 by either numbering of the ranges: range 1 and the 16 foot switch both take the
// first entry.
const float footage_ratios[9] = {0.5f, 1.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f};

// A uniform stream of 0..32767, as the contact tables and delays draw it.
struct t_draws
{
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The result comes from
    // the upper bits because the low ones repeat quickly; state 1 yields 16838 first.
    uint32_t state;
    int next()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0x7fff);
    }
};

struct t_wheel_tables
{
    float waves[4][wave_size];
    float attacks[4][contact_size];
    float releases[4][contact_size];
};

// Contact bounce: "on" and "off" runs of random lengths over the first `count` entries, then smoothed.
void fill_contact(float* table, t_draws& draws, float x, int count, float a, float b, bool attack)
{
    bool on = true;
    // Draws 1 to b. The entry at which the countdown stands at zero still belongs to the run, so a
    // run lasts one entry more than the number drawn.
    int countdown = static_cast<int>(static_cast<float>(draws.next()) * (b / 32768.0f) + 1.0f);
    for (int i = 0; i < count; ++i)
    {
        const float share = static_cast<float>(i) / static_cast<float>(count);
        const float r = static_cast<float>(draws.next());
        // An "on" entry dips by at most 0.005. An "off" entry falls anywhere between a floor and
        // 1: the floor rises from 0 to 1 during an attack and sinks from 1 to 0 during a release,
        // so halfway through it is 0.5 in both.
        if (on)
            table[i] = 1.0f - r * 1.5258789e-7f;
        else if (attack)
            table[i] = (1.0f - share) * r / 32768.0f + share;
        else
            table[i] = share * (r / 32768.0f - 1.0f) + 1.0f;
        if (countdown != 0)
            --countdown;
        else
        {
            // The flag flips just below, so a is the length limit of the coming "off" run and b
            // that of the coming "on" run.
            countdown = static_cast<int>(static_cast<float>(draws.next()) * ((on ? a : b) / 32768.0f) + 1.0f);
            on = !on;
        }
    }
    // Past the bounce the contact is settled, fully closed after an attack and fully open after a
    // release.
    for (int i = count; i < contact_size; ++i)
        table[i] = attack ? 1.0f : 0.0f;
    // The smoother starts from the level before the switch, so the table does not begin with a
    // jump. A larger x follows the bounce more closely: 60 covers 0.0085 of the distance per
    // entry, 1700 about 0.24.
    float s = attack ? 0.0f : 1.0f;
    for (int i = 0; i < contact_size; ++i)
    {
        s += 0.00014247574f * x * (table[i] - s);
        table[i] = s;
    }
}

// Sums sines with harmonic j at amplitude h / j and divides by the root of the summed squares, so
// the tables share one RMS level whatever h is. The factor 4 puts a lone sine's peak at 0.25.
void fill_wave(float* table, float h, int harmonics)
{
    double sum = 1.0;
    for (int j = 2; j <= harmonics; ++j)
        sum += (h / j) * (h / j);
    const double norm = 4.0 * std::sqrt(sum);
    for (int i = 0; i < wave_size; ++i)
    {
        // The step is 2 pi / 4096, so one cycle fills the table and it can be read in a loop.
        const double w = 0.0015339808 * i;
        double v = std::sin(w);
        for (int j = 2; j <= harmonics; ++j)
            v += (h / j) * std::sin(j * w);
        table[i] = static_cast<float>(v / norm);
    }
}

// Builds the tables on the first call and returns the same ones afterwards. The storage is static,
// so pointers into it stay valid and need no freeing.
const t_wheel_tables& wheel_tables()
{
    static const t_wheel_tables* const tables = []
    {
        static t_wheel_tables built;
        // One stream with a fixed seed runs through the eight contact tables in turn, so they are
        // the same in every run; an extra draw or another order would change the tables that
        // follow.
        t_draws draws{1};
        struct Contact
        {
            float x;
            int attack_count;
            int release_count;
            float a;
            float b;
            float release_x;
        };
        // Counts must not exceed 512, because the bounce loop writes that many entries without
        // checking.
        const Contact contacts[4] = {{60, 60, 48, 83, 153, 60},
                                     {500, 314, 164, 113, 113, 200},
                                     {1000, 511, 300, 133, 93, 300},
                                     {1700, 511, 350, 153, 73, 400}};
        for (int q = 0; q < 4; ++q)
        {
            const Contact& c = contacts[q];
            fill_contact(built.attacks[q], draws, c.x, c.attack_count, c.a, c.b, true);
            fill_contact(built.releases[q], draws, c.release_x, c.release_count, c.a, c.b, false);
        }
        // Wave 0 is nearly a pure sine, its second harmonic at 0.01; wave 3 has harmonics 2 to 5
        // at 1/2, 1/3, 1/4 and 1/5.
        const float h[4] = {0.02f, 0.3f, 0.8f, 1.0f};
        const int harmonics[4] = {2, 2, 4, 5};
        for (int w = 0; w < 4; ++w)
            fill_wave(built.waves[w], h[w], harmonics[w]);
        return &built;
    }();
    return *tables;
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] const t_wheel_tables& wheel_tables_at_load = wheel_tables();

// Switching covers both directions: the gate decides at each sample whether the attack or the
// release table applies.
enum
{
    wheel_steady = 0,
    wheel_silent = 1,
    wheel_switching = 2,
};

struct t_tone_wheel
{
    t_module header;
    float sr = 44100.0f;
    int state = wheel_silent;
    float fine_tune = 0.0f;
    float log2_ratio = 0.0f;
    float pitch_offset = middle_c_octaves;
    int range_id = 12;
    float noise = 0.0f;
    float pitch_scale = 1.0f;
    float phase = 0.0f;
    int wave_index = 0;
    int contact_quality = 0;
    // These stay null until select_tables has run, and the audio code uses them unchecked.
    const float* wave = nullptr;
    const float* attack = nullptr;
    const float* release = nullptr;
    // Position in the contact table, shared by attack and release, so a key that changes midway
    // continues in the other table at the same entry.
    int d = 0;
    int attack_delay = 0;
    int release_delay = 0;
    float increment = 0.0f;
    int countdown = 0;
    t_draws draws{1};
};

constexpr auto self_of = record_state<t_tone_wheel>;

// Tests just the ends of the switch ids, so those nine ids must be consecutive.
bool valid_range(int id)
{
    return (id >= 1 && id <= 9) || (id >= tone_wheel_footage_16 && id <= tone_wheel_footage_1);
}

// The id must already be valid, since it indexes the ratios unchecked. The factor turns a natural
// logarithm into base 2: range 1 has ratio 0.5 and so lowers the pitch by one octave.
void select_range(t_tone_wheel* self, int id)
{
    self->range_id = id;
    self->log2_ratio =
        std::log(footage_ratios[id < tone_wheel_footage_16 ? id - 1 : id - tone_wheel_footage_16]) *
        1.442695f;
    self->pitch_offset = self->fine_tune + self->log2_ratio + middle_c_octaves;
}

// An index outside 0 to 3 leaves the previous pointer in place, so the audio code keeps a usable
// table.
void select_tables(t_tone_wheel* self)
{
    const t_wheel_tables& tables = wheel_tables();
    if (self->contact_quality >= 0 && self->contact_quality <= 3)
    {
        self->attack = tables.attacks[self->contact_quality];
        self->release = tables.releases[self->contact_quality];
    }
    if (self->wave_index >= 0 && self->wave_index <= 3)
        self->wave = tables.waves[self->wave_index];
}

// Gives 0 to 1023 samples, up to about 23 ms at 44100 Hz.
int contact_delay(t_tone_wheel* self)
{
    return static_cast<int>(static_cast<float>(self->draws.next()) * 0.03125f);
}

// Table entries to move per sample, with pitch counted in octaves. At 261.6 Hz and a rate of 44100
// this is about 24.3.
float increment_at(const t_tone_wheel* self, float pitch)
{
    return fast_exp2(pitch * self->pitch_scale + self->pitch_offset) * static_cast<float>(wave_size) /
           self->sr;
}

// The phase stays in [0, 4096) whatever the increment: a huge one wraps in one step, a non-finite one
// restarts it.
float wrapped(float phase)
{
    if (phase < static_cast<float>(wave_size))
        return phase >= 0.0f ? phase : 0.0f;
    phase -= static_cast<float>(wave_size);
    if (phase < static_cast<float>(wave_size))
        return phase;
    if (!std::isfinite(phase))
        return 0.0f;
    // Reached when one subtraction was not enough: 10000 became 5904 above and ends as 1808 here.
    phase = std::fmod(phase, static_cast<float>(wave_size));
    return phase < static_cast<float>(wave_size) ? phase : 0.0f;
}

// Pitch is sampled once every 201 calls, as the exponential is not needed per sample. The phase
// moves before the read, and truncating it gives an index from 0 to 4095 without interpolation.
float advance(t_tone_wheel* self, const float* pitch, int i)
{
    if (self->countdown == 0)
    {
        self->increment = increment_at(self, pitch != nullptr ? pitch[i] : 0.0f);
        self->countdown = 200;
    }
    else
        --self->countdown;
    self->phase = wrapped(self->phase + self->increment);
    return self->wave[static_cast<int>(self->phase)];
}

// Returns one sample and moves the contact state. In silence the phase stands still, so the next
// note goes on from where the last one stopped.
float frame(t_tone_wheel* self, bool key_down, const float* pitch, int i)
{
    if (key_down)
    {
        switch (self->state)
        {
        case wheel_silent:
            // The result is dropped, but the wheel already turns during the delay. A drawn delay
            // of 3 gives four zero samples, this one included, before the first attack entry.
            advance(self, pitch, i);
            self->attack_delay = contact_delay(self);
            self->d = 0;
            self->state = wheel_switching;
            return 0.0f;
        case wheel_switching:
        {
            const float tone = advance(self, pitch, i);
            if (self->attack_delay != 0)
            {
                --self->attack_delay;
                return 0.0f;
            }
            if (self->d < contact_size)
                return tone * self->attack[self->d++];
            self->state = wheel_steady;
            return tone;
        }
        default:
            return advance(self, pitch, i);
        }
    }
    switch (self->state)
    {
    case wheel_silent:
        return 0.0f;
    case wheel_switching:
        // The key is up but its contact has not opened yet, so the tone goes on at full level.
        if (self->release_delay != 0)
        {
            --self->release_delay;
            return advance(self, pitch, i);
        }
        // A key let go before its attack delay has run out goes straight to silence, so a very
        // short tap is not heard.
        if (self->attack_delay == 0 && self->d < contact_size)
            return advance(self, pitch, i) * self->release[self->d++];
        self->state = wheel_silent;
        return 0.0f;
    default:
    {
        // Steady is reached only with the attack delay used up, so the release that starts here
        // cannot be mistaken for an unfinished attack.
        self->release_delay = contact_delay(self);
        const float tone = advance(self, pitch, i);
        self->d = 0;
        self->state = wheel_switching;
        return tone;
    }
    }
}

// An unconnected gate counts as key up and an unconnected pitch as 0. Without an output buffer
// nothing advances, the contact state included.
void tone_wheel_process(t_module* record, int frames)
{
    t_tone_wheel* self = self_of(record);
    const auto [gate, pitch] = module_input_blocks<tone_wheel_in_gate, tone_wheel_in_pitch>(record);
    float* out = module_get_output_buffer(record, tone_wheel_out_signal);
    if (out == nullptr)
        return;
    if (frames > 0)
        self->increment = increment_at(self, pitch != nullptr ? pitch[0] : 0.0f);
    // Makes the first sounding sample of the block read the pitch afresh instead of waiting out
    // the last block's count.
    self->countdown = 0;
    for (int i = 0; i < frames; ++i)
        out[i] = frame(self, gate != nullptr && gate[i] > 0.1f, pitch, i);
}

// The power curve makes steps finer near the centre: position 64 gives 0 and position 0 about
// -0.25 octave, three semitones down.
float fine_tune_of(float c)
{
    const float step = std::fabs(c - 64.0f) * 0.036375f;
    const float octaves = std::pow(step, 1.3f) * 0.08333333333333333f;
    return c >= 64.0f ? octaves : -octaves;
}

// The audio code reads the cached sum, so this must follow a change of fine tune; select_range
// refreshes it for the ratio.
void update_pitch_offset(t_tone_wheel* self)
{
    self->pitch_offset = self->fine_tune + self->log2_ratio + middle_c_octaves;
}

// Undoes the curve with exponent 1 / 1.3 and scale 1 / 0.036375. The result sits 0.4 above the
// position, so zero gives 64.4, whose whole part is the centre.
double position_from_fine_tune(double x)
{
    const double shaped = std::pow(12.0 * std::fabs(x), 0.7692000269889832) * 27.491408934707906;
    return x >= 0.0 ? shaped + 64.4 : 64.4 - shaped;
}

// Only the nine footages exist; other values would read past the ratios.
void set_range(t_module* record, const t_message*, float, int whole)
{
    if (whole >= 1 && whole <= 9)
        select_range(self_of(record), whole);
}

// The footage switches: the one turned on lights, the one it replaces goes dark.
void select_footage(t_module* record, const t_message* message, float, int)
{
    t_tone_wheel* self = self_of(record);
    const int id = message->parameter_id;
    if (record->exported != 0)
    {
        // Must come before select_range, which overwrites the old id needed here. The message's
        // value is ignored, so switching off the current footage reports it as lit again.
        if (id == self->range_id)
            record_report_int(record, id, 1);
        else
            record_report_int(record, self->range_id, 0);
    }
    select_range(self, id);
}

// The id is a template argument because the answering function receives nothing but the record.
template <int Id> double footage_answer(const t_module* record)
{
    return record_view<t_tone_wheel>(record)->range_id == Id ? 1 : 0;
}

template <int Id> constexpr t_parameter_row footage_row()
{
    return hook_row(Id).setting_with(select_footage).answering_with(footage_answer<Id>);
}

// Whole numbers pass through the float a message value is read as, a large one rounded with it.
template <int t_tone_wheel::*Field> void set_whole(t_module* record, const t_message*, float c, int)
{
    self_of(record)->*Field = record_saturated_int(c);
}

// The depths answer 1 whatever they hold.
double depth_answer(const t_module*)
{
    return 1;
}

// Fine tune, contact quality and wave need a change hook to refresh what is derived from them; the
// range and footage setters do that work themselves.
constexpr t_parameter_row tone_wheel_rows[] = {
    float_row<&t_tone_wheel::fine_tune>(tone_wheel_fine, "fine_tune")
        .converted(fine_tune_of, position_from_fine_tune)
        .on_change(record_hook<update_pitch_offset>),
    int_row<&t_tone_wheel::range_id>(tone_wheel_range, "range_id").setting_with(set_range),
    int_row<&t_tone_wheel::contact_quality>(tone_wheel_switch_quality, "switch")
        .setting_with(set_whole<&t_tone_wheel::contact_quality>)
        .on_change(record_hook<select_tables>),
    int_row<&t_tone_wheel::wave_index>(tone_wheel_wave_type, "sin_quality")
        .setting_with(set_whole<&t_tone_wheel::wave_index>)
        .on_change(record_hook<select_tables>),
    float_row<&t_tone_wheel::noise>(tone_wheel_noise, "noise").answering_with(depth_answer),
    float_row<&t_tone_wheel::pitch_scale>(tone_wheel_pitch_mod, "pitch_mod").answering_with(depth_answer),
    footage_row<tone_wheel_footage_16>(),
    footage_row<tone_wheel_footage_5_1_3>(),
    footage_row<tone_wheel_footage_8>(),
    footage_row<tone_wheel_footage_4>(),
    footage_row<tone_wheel_footage_2_2_3>(),
    footage_row<tone_wheel_footage_2>(),
    footage_row<tone_wheel_footage_1_2_3>(),
    footage_row<tone_wheel_footage_1_1_3>(),
    footage_row<tone_wheel_footage_1>(),
};

// Holds the same fifteen ids as the rows, in another order; a new row that should be reported
// after a load needs its id here too.
const int reported_after_load[] = {tone_wheel_fine,          tone_wheel_range,     tone_wheel_footage_16,
                                   tone_wheel_footage_5_1_3, tone_wheel_footage_8, tone_wheel_footage_4,
                                   tone_wheel_footage_2_2_3, tone_wheel_footage_2, tone_wheel_footage_1_2_3,
                                   tone_wheel_footage_1_1_3, tone_wheel_footage_1, tone_wheel_switch_quality,
                                   tone_wheel_wave_type,     tone_wheel_noise,     tone_wheel_pitch_mod};

constexpr t_parameter_table tone_wheel_table = parameter_table(tone_wheel_rows)
                                                   .reading_messages(reading_finite_positions)
                                                   .key_field(key_width, true)
                                                   .reporting(reported_after_load);

int tone_wheel_load(t_module* record, std::istream& in)
{
    t_tone_wheel* self = self_of(record);
    // Saved first because reading the pairs can overwrite range_id with a value that is no
    // footage.
    const int range_before = self->range_id;
    parameter_table_read_pairs(tone_wheel_table, record, in);
    // A range id past the footages keeps the one before the load rather than reading past the ratios.
    select_range(self, valid_range(self->range_id) ? self->range_id : range_before);
    // Ratio, pitch offset and pointers are settled before reporting, so the reports describe the
    // final state.
    select_tables(self);
    parameter_table_report_loaded(tone_wheel_table, record);
    return 0;
}

} // namespace

// Returns null if the record cannot be made. The default fields already describe ratio 1 at middle
// C, so no range needs selecting here.
t_module* create_tone_wheel(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    t_tone_wheel* self = module_new_record<t_tone_wheel>(reader, 2, 1, "tone_wheel");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = tone_wheel_process;
    record->set_parameter = parameter_table_set_slot<tone_wheel_table>;
    record->get_parameter = parameter_table_get_slot<tone_wheel_table>;
    record->save = parameter_table_save_slot<tone_wheel_table>;
    record->load = tone_wheel_load;
    record->set_sampling_rate = record_keep_positive_rate<t_tone_wheel, &t_tone_wheel::sr>;
    record->destroy = record_destroy_state<t_tone_wheel>;
    self->sr = rate;
    // Replaces the fixed default seed, so instances draw different contact delays.
    self->draws.state = static_cast<uint32_t>(shared_random_next());
    select_tables(self);
    return record;
}

// The same seed repeats the same contact delays; the shared bounce tables have their own stream
// and do not change.
void tone_wheel_seed(t_module* record, uint32_t seed)
{
    self_of(record)->draws.state = seed;
}
