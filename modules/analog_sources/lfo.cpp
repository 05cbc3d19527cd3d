/*
 * Steps a phase, counted in cycles from 0 to 1, by an increment per sample and shapes it into the
 * output. Free running, the increment comes from the frequency as soon as that changes; synced,
 * the setters mostly just raise resync_pending, and the next block works the increment out from
 * tempo and ratio in follow_host. The waveform is a template argument, so select_waveform swaps
 * the block and the per-sample handler together. Phase and last output stay in the record and
 * carry over from block to block and through a change of waveform.
 */
#include "modules/analog_sources/lfo.h"

#include <cmath>
#include <string>

#include "modular/dsp/shared_random.h"
#include "modular/dsp/tempo_sync.h"
#include "modular/graph/sync_input_port.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/capability_slots.h"
#include "modular/records/record_slots.h"
#include "modular/records/report_writer.h"

namespace
{
// These numbers arrive in messages and saved text as they stand; select_waveform turns a number
// outside the list into the triangle.
enum t_lfo_waveform
{
    lfo_wave_triangle = 0,
    lfo_wave_square = 1,
    lfo_wave_cubic_sine = 2,
    lfo_wave_random = 3,
};

constexpr int lamp_interval = 2500;
// Past half a cycle per sample the phase could no longer be wrapped back by one cycle.
constexpr float highest_increment = 0.5f;

// Phase is in cycles and increment in cycles per sample, held from 0 to 0.5 by set_increment. The
// output is state as well as result: the triangle steps on from it and the random wave holds it
// between cycles.
struct t_lfo
{
    t_module header;
    float sampling_rate;
    float frequency;
    float increment;
    float phase;
    int waveform;
    float output;
    int lamp_counter;
    int lamp_state;
    // May be null: follow_host and host_sync_usable test it before use.
    CSyncInputPort* sync_source;
    int sync_on;
    float sync_ratio;
    int resync_pending;
    // The transport as follow_host last took it over; a start or a tempo change is found by
    // comparing the port with this copy.
    bool copy_playing;
    float copy_tempo;
    double copy_position;
};

constexpr auto lfo_of = record_state<t_lfo>;

// Increments that would run the phase backwards, out of its cycle or into no number are held in range.
void set_increment(t_lfo* lfo, double increment)
{
    // Written as a negated test so that no number, which fails each comparison, also ends as 0 and
    // stops the phase.
    if (!(increment > 0.0))
        increment = 0.0;
    lfo->increment = increment > highest_increment ? highest_increment : static_cast<float>(increment);
}

void set_free_increment(t_lfo* lfo)
{
    // At 48000 samples a second, 1 Hz gives about 0.0000208 cycles per sample.
    set_increment(lfo, static_cast<double>(lfo->frequency / lfo->sampling_rate));
}

// The phase moves first and the output belongs to the new phase. Wave is fixed at compile time, so
// the sample loop holds no test of the waveform.
template <int Wave> float next_output(t_lfo* lfo)
{
    float p = lfo->phase + lfo->increment;
    float y = lfo->output;
    const float i = lfo->increment;
    if constexpr (Wave == lfo_wave_triangle)
    {
        // A slope of 4 per cycle moves the output by 2 in half a cycle, from 1 down to about -1,
        // then back up.
        if (p < 0.5f)
            y -= 4.0f * i;
        else if (p < 1.0f)
            y += 4.0f * i;
        else
        {
            // The wrap sets the peak outright instead of adding to it, so rounding errors of the
            // running sum last one cycle at most.
            p -= 1.0f;
            y = 1.0f;
        }
    }
    else if constexpr (Wave == lfo_wave_square)
    {
        if (p < 0.5f)
            y = 1.0f;
        else if (p < 1.0f)
            y = -1.0f;
        else
        {
            p -= 1.0f;
            y = 1.0f;
        }
    }
    else if constexpr (Wave == lfo_wave_cubic_sine)
    {
        if (p > 1.0f)
            p -= 1.0f;
        // This cubic is zero at phases 0, 0.5 and 1, and reaches about 1 near 0.211 and about -1
        // near 0.789. It is worked out from the phase alone, so the stored output plays no part.
        y = (20.785267f * p * p + 10.392633f) * p - 31.177902f * p * p;
    }
    else
    {
        // The old value is held until the phase wraps, which gives one step per cycle. The scale
        // takes a drawn 0 to 1 and 32767 to about -1.
        if (p > 1.0f)
        {
            p -= 1.0f;
            y = 1.0f - static_cast<float>(shared_random_next()) * 6.1037019e-5f;
        }
    }
    lfo->phase = p;
    lfo->output = y;
    return y;
}

// The lamps show the half of the cycle, looked at every 2502 samples, whether or not the record is exported.
void update_lamps(t_lfo* lfo)
{
    // The test comes before the decrement: from 2500 the counter reads 2500 down to 0 on 2501
    // calls that return, and -1 on the next, which goes on.
    if (lfo->lamp_counter-- >= 0)
        return;
    lfo->lamp_counter = lamp_interval;
    // Reports go out only when the half has changed since the last look; lamp_state 0 stands for
    // the first half, 1 for the second.
    if (lfo->phase < 0.5f && lfo->lamp_state == 1)
    {
        lfo->lamp_state = 0;
        record_report_int(&lfo->header, lfo_first_lamp, 1);
        record_report_int(&lfo->header, lfo_second_lamp, 0);
    }
    else if (lfo->phase >= 0.5f && lfo->lamp_state == 0)
    {
        lfo->lamp_state = 1;
        record_report_int(&lfo->header, lfo_first_lamp, 0);
        record_report_int(&lfo->header, lfo_second_lamp, 1);
    }
}

// On a start of the transport the phase is put where the beat position says, and the triangle and square
// where the phase says.
void align_to_beat(t_lfo* lfo, double position, float ratio)
{
    // Position 5.5 with ratio 4 leaves 1.5 beats of the cycle, so the phase is 0.375 and the
    // triangle stands at -0.5.
    double p = std::fmod(position, static_cast<double>(ratio)) / static_cast<double>(ratio);
    // fmod keeps the sign of the position: -1 with ratio 4 gives -0.25, which becomes 0.75. No
    // number becomes 0.
    if (!(p >= 0.0))
        p = p < 0.0 ? p + 1.0 : 0.0;
    const float phase = static_cast<float>(p);
    lfo->phase = phase;
    // Only these two need the output set: the triangle would otherwise climb and fall around a
    // wrong level until its next wrap. The cubic sine follows the phase by itself, and the random
    // wave keeps its held value.
    if (lfo->waveform == lfo_wave_triangle)
        lfo->output = phase < 0.5f ? 1.0f - 4.0f * phase : 4.0f * phase - 3.0f;
    else if (lfo->waveform == lfo_wave_square)
        lfo->output = phase < 0.5f ? 1.0f : -1.0f;
}

// Called once at the head of a block, so a transport change takes effect at block boundaries.
void follow_host(t_lfo* lfo)
{
    const CSyncInputPort* source = lfo->sync_source;
    if (!lfo->sync_on || source == nullptr)
        return;
    const SyncTransportState& now = source->current;
    const bool starting = !lfo->copy_playing && now.playing;
    // A tempo change or a pending resync alters just the increment, and the wave goes on from
    // where it is; only a start moves the phase.
    if (lfo->resync_pending || starting || now.tempo != lfo->copy_tempo)
    {
        if (starting)
            align_to_beat(lfo, now.position, lfo->sync_ratio);
        // At 48000 samples a second and tempo 120 a beat is 24000 samples; ratio 4 makes a cycle
        // of 96000.
        const double samples_per_beat =
            static_cast<double>(lfo->sampling_rate) / static_cast<double>(now.tempo) * 60.0;
        const double cycle = samples_per_beat * static_cast<double>(lfo->sync_ratio);
        // Tempo 0 makes the cycle infinite; the old increment then stays in use.
        if (cycle > 0.0 && std::isfinite(cycle))
            set_increment(lfo, 1.0 / cycle);
        // Copied even when the cycle was refused, so that a start is acted on once and not again
        // in each block.
        lfo->copy_playing = now.playing;
        lfo->copy_tempo = now.tempo;
        lfo->copy_position = now.position;
        lfo->resync_pending = 0;
    }
    // A stop alone does not enter the branch above, so it is noted here; without it the next start
    // would go unseen and the phase would not be aligned.
    if (lfo->copy_playing && !now.playing)
        lfo->copy_playing = false;
}

template <int Wave> void lfo_process(t_module* record, int frames)
{
    t_lfo* lfo = lfo_of(record);
    float* out = module_get_output_buffer(record, lfo_out_signal);
    if (out == nullptr)
        return;
    follow_host(lfo);
    for (int i = 0; i < frames; ++i)
    {
        out[i] = next_output<Wave>(lfo);
        update_lamps(lfo);
    }
}

// The transport is not looked at here: the sample runs on the increment that the last block or
// setter left.
template <int Wave> void lfo_tick(t_module* record)
{
    t_lfo* lfo = lfo_of(record);
    float* out = module_get_output_buffer(record, lfo_out_signal);
    if (out == nullptr)
        return;
    out[0] = next_output<Wave>(lfo);
    update_lamps(lfo);
}

void select_waveform(t_lfo* lfo, int waveform)
{
    t_module* record = &lfo->header;
    switch (waveform)
    {
    case lfo_wave_square:
        record->process = lfo_process<lfo_wave_square>;
        record->tick = lfo_tick<lfo_wave_square>;
        break;
    case lfo_wave_cubic_sine:
        record->process = lfo_process<lfo_wave_cubic_sine>;
        record->tick = lfo_tick<lfo_wave_cubic_sine>;
        break;
    case lfo_wave_random:
        record->process = lfo_process<lfo_wave_random>;
        record->tick = lfo_tick<lfo_wave_random>;
        break;
    // The corrected number is what gets stored below, so the waveform kept in the record matches
    // the handlers installed.
    default:
        waveform = lfo_wave_triangle;
        record->process = lfo_process<lfo_wave_triangle>;
        record->tick = lfo_tick<lfo_wave_triangle>;
        break;
    }
    lfo->waveform = waveform;
}

bool host_sync_usable(const t_lfo* lfo)
{
    return lfo->sync_source != nullptr && lfo->sync_source->isAvailable();
}

void set_frequency_position(t_lfo* lfo, float v)
{
    t_module* record = &lfo->header;
    if (lfo->sync_on)
    {
        // The knob runs against the table: position 127 looks up the index for 0. The free
        // frequency is left alone, so it returns when sync goes off.
        lfo->sync_ratio = sync_ratio_table()[sync_ratio_index_from_midi(127.0f - v)];
        lfo->resync_pending = 1;
        record_report(record, lfo_sync_ratio);
    }
    else
    {
        // Position 0 gives 0.15 Hz and 127 about 19.2 Hz.
        lfo->frequency = 0.15f * std::exp(0.03819241f * v);
        set_free_increment(lfo);
    }
    record_report(record, lfo_tempo_display);
}

void set_sync(t_lfo* lfo, float v)
{
    t_module* record = &lfo->header;
    if (record_saturated_int(v) <= 0)
    {
        // Going free takes effect at once, while going synced waits for the next block, where
        // follow_host reads the tempo.
        lfo->sync_on = 0;
        set_free_increment(lfo);
    }
    else if (host_sync_usable(lfo))
    {
        lfo->sync_on = 1;
        lfo->resync_pending = 1;
    }
    else
    {
        lfo->sync_on = 0;
        // The editor's switch goes back off even on a record that is not exported.
        if (record->sink != nullptr)
            record->sink->writeFromModule(record, lfo_sync_on);
    }
    // The frequency is reported too because its knob position means a ratio when synced and a
    // frequency when free.
    record_report(record, lfo_frequency);
    record_report(record, lfo_tempo_display);
    record_report(record, lfo_sync_ratio);
}

constexpr auto lfo_view = record_view<t_lfo>;

void set_frequency(t_module* record, const t_message*, float v, int)
{
    set_frequency_position(lfo_of(record), v);
}

// Synced, the knob stands at the ratio's place on the table, counted from the top.
double frequency_position(const t_module* record)
{
    const t_lfo* lfo = lfo_view(record);
    if (lfo->sync_on)
        return 127 -
               record_saturated_int(midi_from_sync_ratio_index(nearest_sync_ratio_index(lfo->sync_ratio)));
    // The inverse of the curve in set_frequency_position: 1 Hz answers about 49.7.
    return 18.148819 * std::log2(6.6666665 * static_cast<double>(lfo->frequency));
}

void load_frequency(t_module* record, const std::string& text)
{
    // Saved text holds the frequency in hertz, not a knob position.
    t_lfo* lfo = lfo_of(record);
    lfo->frequency = record_text_float(text);
    set_free_increment(lfo);
}

void set_waveform(t_module* record, const t_message*, float, int k)
{
    select_waveform(lfo_of(record), k);
}

void load_waveform(t_module* record, const std::string& text)
{
    select_waveform(lfo_of(record), record_text_int(text));
}

void set_sync_switch(t_module* record, const t_message*, float v, int)
{
    set_sync(lfo_of(record), v);
}

void load_sync_switch(t_module* record, const std::string& text)
{
    t_lfo* lfo = lfo_of(record);
    // A patch saved with sync on comes back free running when the record has no usable sync source
    // at load time.
    lfo->sync_on = host_sync_usable(lfo) && record_text_int(text) > 0 ? 1 : 0;
    lfo->resync_pending = lfo->sync_on;
}

// A ratio of no length cannot be followed; a whole beat is the default.
void load_sync_ratio(t_module* record, const std::string& text)
{
    const float ratio = record_text_float(text);
    lfo_of(record)->sync_ratio = ratio > 0.0f ? ratio : 1.0f;
}

double shown_tempo(const t_module* record)
{
    return 15.0 * static_cast<double>(lfo_view(record)->frequency);
}

double shown_sync_ratio(const t_module* record)
{
    return nearest_sync_ratio_index(lfo_view(record)->sync_ratio);
}

void load_sampling_rate(t_module* record, const std::string& text)
{
    t_lfo* lfo = lfo_of(record);
    const float rate = record_text_float(text);
    // A rate that is zero, negative or no number is passed over, so the division in
    // set_free_increment keeps its earlier divisor.
    if (rate > 0.0f)
        lfo->sampling_rate = rate;
    set_free_increment(lfo);
}

// The ratio is saved and shown, never set by a message of its own.
constexpr t_parameter_row lfo_rows[] = {
    float_row<&t_lfo::frequency>(lfo_frequency, "frequency")
        .setting_with(set_frequency)
        .answering_with(frequency_position)
        .loading_with(load_frequency),
    int_row<&t_lfo::waveform>(lfo_wave_type, "wave_type")
        .setting_with(set_waveform)
        .loading_with(load_waveform),
    int_row<&t_lfo::sync_on>(lfo_sync_on, "sync_on_off")
        .setting_with(set_sync_switch)
        .loading_with(load_sync_switch),
    float_row<&t_lfo::sync_ratio>(0, "sync_value").loading_with(load_sync_ratio),
    hook_row(lfo_sync_ratio).answering_with(shown_sync_ratio),
    hook_row(lfo_tempo_display).answering_with(shown_tempo),
    hook_row(0, "srate").loaded_only().loading_with(load_sampling_rate),
};

// The sync switch is among these because load_sync_switch may have turned it off against the saved
// text.
const int reported_after_load[] = {lfo_frequency, lfo_wave_type, lfo_tempo_display, lfo_sync_on,
                                   lfo_sync_ratio};

constexpr t_parameter_table lfo_table = parameter_table(lfo_rows)
                                            .answering(rounding_whole, refusal_untouched, false)
                                            .key_field(13, true)
                                            .reporting(reported_after_load);

void lfo_set_sampling_rate(t_module* record, int rate)
{
    t_lfo* lfo = lfo_of(record);
    if (rate > 0)
        lfo->sampling_rate = static_cast<float>(rate);
    // Puts even a synced lfo on its free increment for the moment; the pending resync brings the
    // synced one back at the next block.
    set_free_increment(lfo);
    lfo->resync_pending = 1;
}

int take_sync_source(t_module* record, CSyncInputPort* source)
{
    lfo_of(record)->sync_source = source;
    return 1;
}
} // namespace

t_module* create_lfo(const char* line)
{
    t_lfo* lfo = module_new_record_at_rate<t_lfo>(line, 0, 1, "lfo");
    if (lfo == nullptr)
        return nullptr;
    lfo->frequency = 1.0f;
    // Needs the frequency set just above.
    set_free_increment(lfo);
    // The triangle steps on from its last output, and 1 is its value at phase 0.
    lfo->output = 1.0f;
    lfo->lamp_counter = lamp_interval;
    lfo->sync_ratio = 1.0f;
    lfo->resync_pending = 1;
    lfo->copy_tempo = 120.0f;
    // A new lfo plays, reports and saves the triangle, so a saved one comes back as it sounded.
    select_waveform(lfo, lfo_wave_triangle);
    t_module* record = &lfo->header;
    parameter_table_install<lfo_table>(record);
    record->set_sampling_rate = lfo_set_sampling_rate;
    record->get_capability = record_answer_capability<host_sync>;
    record->set_capability = record_take_capability<host_sync, CSyncInputPort, take_sync_source>;
    return record;
}
