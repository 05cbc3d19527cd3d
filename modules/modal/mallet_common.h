// What the two mallets share: the trigger level, the corner frequency of a strike, and the range their
// stiffness is held in.
#pragma once

#include <algorithm>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/records/parameter_table.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/text/creation_line.h"
#include "modules/modal/modal_curves.h"

// Message ids of both mallets (the noise mallet has no third depth); scripts and patches carry these
// numbers, so they never change.
namespace mallet
{
enum t_mallet_param : int
{
    stiffness = 1,
    strength = 2,
    trig = 3,
    mod1 = 4,
    mod2 = 5,
    mod3 = 6,
};
} // namespace mallet

constexpr double mallet_trigger_level = 0.1;

// A stiffness from a creation line or a patch text, held where the stages stay finite and stable.
float mallet_held_stiffness(float stiffness);
// 2 pi stiffness 2^(exponent) (the exponent already holds -log2 of the rate): the corner of a strike in
// radians per sample, held finite.
float mallet_strike_corner(float stiffness, float exponent);
// 2^exponent for the strength modulation of a strike, within 64 octaves either way so that the pulse stays
// finite.
float mallet_strength_factor(float exponent);
// The log2 of a sample rate, as the strikes subtract it.
float mallet_log2_rate(float rate);

// The fields both mallets' creation lines begin with, "rate block stiffness strength" (the name that ends the
// line is read when the record is made): stiffness in Hz, strength the impulse size.
struct t_mallet_line
{
    float rate;
    float stiffness;
    float strength;
};

inline t_mallet_line mallet_line_read(CreationLine& reader)
{
    // A braced list reads its fields in the order written.
    return {reader.rate(), reader.number(), reader.number()};
}

// The rows of the mallets' patch text ("cutoff" the stiffness, "strength", then the modulation depths
// "mod1", "mod2", ...) and of the "Trig" message, for a mallet record R holding `stiffness`,
// `strength` and `trigger_request`. Loaded values wait for the next strike.
template <class R> struct t_mallet_rows
{
    static constexpr auto self = record_state<R>;
    // Any value but 0 asks for a strike.
    static void trigger(t_module* record, const t_message*, float v, int)
    {
        if (v != 0.0f)
            self(record)->trigger_request = 1;
    }
    static void load_stiffness(t_module* record, const std::string& text)
    {
        self(record)->stiffness = mallet_held_stiffness(record_text_float(text));
    }
    static void load_strength(t_module* record, const std::string& text)
    {
        self(record)->strength = modal_loaded_level(text);
    }
    static constexpr t_parameter_row trigger_row() { return hook_row(mallet::trig).setting_with(trigger); }
    // The stiffness and the strength, each through the mallet's own curves.
    template <float (*From)(float), double (*To)(double)> static constexpr t_parameter_row stiffness_row()
    {
        return float_row<&R::stiffness>(mallet::stiffness, "cutoff")
            .converted(From, To)
            .loading_with(load_stiffness);
    }
    template <float (*From)(float), double (*To)(double)> static constexpr t_parameter_row strength_row()
    {
        return float_row<&R::strength>(mallet::strength, "strength")
            .converted(From, To)
            .loading_with(load_strength);
    }
    // A new rate (none at or below 0), then `Redesign` places the mallet's stages for it.
    template <void (*Redesign)(R*)> static void set_sampling_rate(t_module* record, int rate)
    {
        if (rate <= 0)
            return;
        R* r = self(record);
        r->sample_rate = static_cast<float>(rate);
        r->log2_rate = mallet_log2_rate(r->sample_rate);
        Redesign(r);
    }
    // What both creators do with the record they made (none when it was refused): the slots, the table,
    // the line's fields, then a reset that places the stages.
    template <const t_parameter_table& Table, void (*Redesign)(R*), void (*Process)(t_module*, int),
              void (*Tick)(t_module*), void (*Reset)(t_module*)>
    static t_module* start(R* r, const t_mallet_line& line)
    {
        if (r == nullptr)
            return nullptr;
        t_module* record = &r->header;
        record->process = Process;
        record->tick = Tick;
        parameter_table_install<Table>(record);
        record->set_sampling_rate = set_sampling_rate<Redesign>;
        record->reset = Reset;
        r->sample_rate = line.rate;
        r->stiffness = mallet_held_stiffness(line.stiffness);
        r->strength = line.strength;
        Reset(record);
        return record;
    }
};

// Both mallets' tables: positions in, answers held within 0..127, keys saved in 14 columns.
template <size_t N> constexpr t_parameter_table mallet_parameter_table(const t_parameter_row (&rows)[N])
{
    return parameter_table(rows)
        .reading_messages(reading_finite_positions)
        .answering(rounding_position, refusal_answer_head, false)
        .key_field(14, true);
}

// Messages other than "Trig" carry positions, held within 0..127.
inline float mallet_held_position(float v)
{
    return std::min(std::max(v, 0.0f), 127.0f);
}
