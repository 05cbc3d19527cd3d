/*
 * Runs a low-frequency oscillator whose cycle is measured in clock ticks rather than samples. Each
 * sample answers restart and reset, advances or follows the clock, corrects the phase step on a
 * tick and then evaluates the waveform. Settings are plain integers; the update routines derive
 * from them the tempo, tick count, slopes and sign that the sample code reads, so a setting
 * written directly needs its update routine afterwards. The waveform is a template argument, and
 * choosing one swaps the record's process and tick routines. Creation and loading both end by
 * refreshing everything derived.
 */
#include "modules/voice_modulation/sync_lfo.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/tempo_sync.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/report_writer.h"
#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modular/text/creation_line.h"
#include "modules/voice_modulation/lfo_clock.h"
#include "modules/voice_modulation/lfo_shapes.h"
#include "modules/voice_modulation/patch_lines.h"
#include "params/float_rules.h"

namespace
{
// The numbers are the stored values of the wave setting; install_routines plays any other value as
// the triangle.
enum t_sync_lfo_wave : int
{
    sync_lfo_wave_triangle = 0,
    sync_lfo_wave_pulse = 1,
    sync_lfo_wave_sine = 2,
    sync_lfo_wave_random = 3,
};

constexpr int setting_count = 7;
constexpr int token_width = 128;

struct t_sync_lfo
{
    // Must stay the first member: lfo_restart_hook casts the t_module pointer straight to this
    // record.
    t_module header;
    float sample_rate;
    // clock source, coarse tempo, fine tempo, division, wave type, polarity, pulse width: in message order.
    int settings[setting_count];
    float tempo;
    float sign;
    // Phase at which the triangle reaches its lowest point, 0..1, from the pulse width.
    float o;
    // Last phase of the pulse's first level, kept within 0.05..0.95 so that neither level vanishes
    // at the ends of the setting.
    float w;
    float rise_slope;
    float fall_slope;
    float rise_offset;
    float level;
    // Position in the cycle; a waveform value is written only while it is below 1.
    float phase;
    // Phase added per sample, recomputed on every counted tick and kept between ticks.
    float increment;
    int ticks_per_cycle;
    // Ticks counted in the present cycle, including the one that began it; 0 after a reset.
    int ticks;
    // Output of the random wave, drawn anew when a full count of ticks starts a cycle.
    float held;
    // 1 while a high reset input has already been answered, so a long gate resets once.
    int reset_held;
    // The restart hook sets this field and the next sample clears it; the latch below stays set
    // until a 0 message arrives. The hook template refers to both by name.
    int restart;
    int restart_latch;
    t_lfo_clock clock;
    float half_period;
};

// Indices into settings. The order is also that of the defaults and of the older positional
// blocks, so moving an entry changes what those blocks mean.
enum t_setting_index : int
{
    setting_clock_source = 0,
    setting_tempo_coarse = 1,
    setting_tempo_fine = 2,
    setting_steps = 3,
    setting_wave_type = 4,
    setting_wave_polarity = 5,
    setting_pulse_width = 6,
};

constexpr auto lfo_of = record_state<t_sync_lfo>;

// Brings both tempo selectors into range and derives the clock from them; it also serves as the
// follow-up to a new sample rate. At 44100 Hz and 120 beats per minute a clock level lasts 30 *
// 44100 / (240 * 120) = 45.9375 samples.
void update_tempo(t_sync_lfo* self)
{
    self->settings[setting_tempo_coarse] =
        std::clamp(self->settings[setting_tempo_coarse], 0, lfo_largest_tempo);
    self->settings[setting_tempo_fine] =
        std::clamp(self->settings[setting_tempo_fine], 0, lfo_largest_tenths);
    self->tempo = lfo_tempo(self->settings[setting_tempo_coarse], self->settings[setting_tempo_fine]);
    self->half_period = lfo_clock_half_period(self->sample_rate, self->tempo);
}

// The division index is held within the table.
void update_division(t_sync_lfo* self)
{
    self->settings[setting_steps] =
        std::clamp(self->settings[setting_steps], 0, tempo_sync_division_count - 1);
    // Truncated to whole ticks. A factor of 4 would give 240 ticks, which is one beat of the
    // internal clock.
    self->ticks_per_cycle = static_cast<int>(60.0f * tempo_sync_factors()[self->settings[setting_steps]]);
}

// At either end of the pulse width one triangle segment is never played; its slope is left finite.
void update_slopes(t_sync_lfo* self)
{
    // The triangle starts at 1, falls to -1 at o and climbs back to 1. With o = 0.25 the fall
    // slope is -8, the rise slope about 2.667 and the offset about -1.667, so both segments give
    // -1 at phase 0.25. The guards avoid a division by zero at o = 0 and o = 1.
    const float o = self->o;
    self->fall_slope = o > 0.0f ? -2.0f / o : 0.0f;
    self->rise_slope = o < 1.0f ? 2.0f / (1.0f - o) : 0.0f;
    self->rise_offset = -1.0f - o * self->rise_slope;
}

void update_pulse_width(t_sync_lfo* self)
{
    self->settings[setting_pulse_width] =
        std::clamp(self->settings[setting_pulse_width], 0, lfo_largest_pulse_width);
    self->o = lfo_pulse_fraction(self->settings[setting_pulse_width]);
    self->w = lfo_pulse_skew(self->settings[setting_pulse_width]);
    update_slopes(self);
    self->level = 1.0f;
}

// Values other than 0 and 1 leave the sign as it was, which is why creation sets it to 1 first.
void update_polarity(t_sync_lfo* self)
{
    if (self->settings[setting_wave_polarity] == 0)
        self->sign = 1.0f;
    else if (self->settings[setting_wave_polarity] == 1)
        self->sign = -1.0f;
}

// Declared ahead because update_all needs it, while its body needs the process templates defined
// further down.
void install_routines(t_sync_lfo* self);

// Recomputes everything derived from the settings. Loading and creation write the integers
// directly, past the hooks that single messages run.
void update_all(t_sync_lfo* self)
{
    update_tempo(self);
    update_division(self);
    update_pulse_width(self);
    install_routines(self);
    update_polarity(self);
}

// Writes the waveform at `phase` and answers whether there is a value; all four specialisations
// answer true. The general template has no body, so a new wave needs its own specialisation to
// link.
template <int Wave> bool sync_lfo_value(const t_sync_lfo* self, float phase, float& value);

template <> bool sync_lfo_value<sync_lfo_wave_triangle>(const t_sync_lfo* self, float phase, float& value)
{
    value =
        (phase < self->o ? 1.0f + self->fall_slope * phase : self->rise_slope * phase + self->rise_offset) *
        self->sign;
    return true;
}

template <> bool sync_lfo_value<sync_lfo_wave_pulse>(const t_sync_lfo* self, float phase, float& value)
{
    value = phase <= self->w ? self->sign : -self->sign;
    return true;
}

template <> bool sync_lfo_value<sync_lfo_wave_sine>(const t_sync_lfo* self, float phase, float& value)
{
    // The quarter-cycle shift makes the wave start near its low point. The cubic is zero at v = 0,
    // 0.5 and 1, so the output is about -0.97 at phase 0, 0 at phase 0.25 and about 0.97 at phase
    // 0.5.
    const float shifted = phase - 0.25f;
    const float v = shifted - std::floor(shifted);
    const float v2 = v * v;
    value = ((20.785267f * v2 + 10.392633f) * v + -31.177902f * v2) * self->sign;
    return true;
}

template <> bool sync_lfo_value<sync_lfo_wave_random>(const t_sync_lfo* self, float, float& value)
{
    // The sign is not applied, so polarity has no effect on this wave.
    value = self->held;
    return true;
}

// One sample of every routine: restart, clock, ticks, waveform.
template <int Wave>
void sync_lfo_sample(t_sync_lfo* self, int j, const float* clock, const float* reset, float* clock_out,
                     float* reset_out, float* signal)
{
    // Restart and reset come before the clock, so a tick on the same sample already counts toward
    // the new cycle. Either one raises the reset output for a single sample. The phase step is
    // kept, and the wave goes on at the old speed until the next tick.
    if (self->restart)
    {
        reset_out[j] = 1.0f;
        self->restart = 0;
        self->ticks = 0;
        self->phase = 0.0f;
    }
    else if (reset[j] < lfo_clock_threshold)
    {
        reset_out[j] = 0.0f;
        self->reset_held = 0;
    }
    else if (self->reset_held)
        reset_out[j] = 0.0f;
    else
    {
        reset_out[j] = 1.0f;
        self->reset_held = 1;
        self->ticks = 0;
        self->phase = 0.0f;
    }
    const int source = self->settings[setting_clock_source];
    const bool tick = lfo_clock_sample(self->clock, source, self->half_period, clock[j]);
    // A source outside the two leaves the clock output as it was.
    if (source == 0 || source == 1)
        clock_out[j] = self->clock.level;
    if (!tick)
        lfo_clock_wait(self->clock);
    else
    {
        // Read before lfo_clock_count sets it back to 1. Counting from 1 makes it the exact
        // distance between ticks: edges at samples 0 and 92 give 92.
        const int since_tick = self->clock.since_tick;
        const float spacing = static_cast<float>(since_tick);
        const int cycle = self->ticks_per_cycle;
        // A tick on the very first sample has no spacing yet to aim with.
        if (self->ticks >= cycle)
        {
            self->increment = since_tick != 0 ? 1.0f / (static_cast<float>(cycle) * spacing) : 0.0f;
            self->ticks = 1;
            self->phase = 0.0f;
            if (Wave == sync_lfo_wave_random)
                self->held = lfo_random_closed();
        }
        else
        {
            // Spreads the remaining phase over the remaining ticks, so drift in the clock is
            // corrected on every tick instead of adding up. At phase 0.3 with 1 of 4 ticks counted
            // and a spacing of 100, the step is 0.7 / 300. The branch guarantees ticks < cycle, so
            // the difference is at least 1.
            self->increment = since_tick != 0
                                  ? (1.0f - self->phase) / (static_cast<float>(cycle - self->ticks) * spacing)
                                  : 0.0f;
            ++self->ticks;
        }
        // A negative step means the phase has run past 1, as when an external clock slows down. It
        // is held at 1, since stepping backwards would replay the end of the wave.
        if (self->increment < 0.0f)
        {
            self->phase = 1.0f;
            self->increment = 0.0f;
        }
        lfo_clock_count(self->clock);
    }
    float value;
    // From phase 1 on, signal[j] is not written and the phase stands still until a new cycle or a
    // reset.
    if (self->phase < 1.0f && sync_lfo_value<Wave>(self, self->phase, value))
    {
        signal[j] = value;
        self->phase += self->increment;
    }
}

// Needs all five buffers; if one is null the whole block is skipped and neither clock nor phase
// moves.
template <int Wave> void sync_lfo_process(t_module* record, int frames)
{
    t_sync_lfo* self = lfo_of(record);
    const float* clock = module_get_input_buffer(record, sync_lfo_in_clock);
    const float* reset = module_get_input_buffer(record, sync_lfo_in_reset);
    float* clock_out = module_get_output_buffer(record, sync_lfo_out_clock);
    float* reset_out = module_get_output_buffer(record, sync_lfo_out_reset);
    float* signal = module_get_output_buffer(record, sync_lfo_out_signal);
    if (clock == nullptr || reset == nullptr || clock_out == nullptr || reset_out == nullptr ||
        signal == nullptr)
        return;
    for (int j = 0; j < frames; ++j)
        sync_lfo_sample<Wave>(self, j, clock, reset, clock_out, reset_out, signal);
}

// A block of one frame, so single-sample and block processing share the same state and code.
template <int Wave> void sync_lfo_tick(t_module* record)
{
    sync_lfo_process<Wave>(record, 1);
}

// The choice is made here once per change, so the sample loop carries no switch over the waves.
// The phase and the tick count are untouched, and a new wave continues from the present position.
void install_routines(t_sync_lfo* self)
{
    switch (self->settings[setting_wave_type])
    {
    case sync_lfo_wave_pulse:
        self->header.process = sync_lfo_process<sync_lfo_wave_pulse>;
        self->header.tick = sync_lfo_tick<sync_lfo_wave_pulse>;
        break;
    case sync_lfo_wave_sine:
        self->header.process = sync_lfo_process<sync_lfo_wave_sine>;
        self->header.tick = sync_lfo_tick<sync_lfo_wave_sine>;
        break;
    case sync_lfo_wave_random:
        self->header.process = sync_lfo_process<sync_lfo_wave_random>;
        self->header.tick = sync_lfo_tick<sync_lfo_wave_random>;
        break;
    default:
        self->header.process = sync_lfo_process<sync_lfo_wave_triangle>;
        self->header.tick = sync_lfo_tick<sync_lfo_wave_triangle>;
        break;
    }
}

void change_steps(t_sync_lfo* self)
{
    update_division(self);
    update_slopes(self);
}

using t_lfo = t_sync_lfo;

// The settings in message order, which is also the order they are saved in.
constexpr t_parameter_row sync_lfo_rows[] = {
    int_element_row<&t_lfo::settings, setting_clock_source>(sync_lfo_clock_source, "clock_source_param"),
    int_element_row<&t_lfo::settings, setting_tempo_coarse>(sync_lfo_tempo_coarse, "tempo_coarse_param")
        .clamped(-1, lfo_largest_tempo - 1)
        .biased(1)
        .on_change(record_hook<update_tempo>),
    int_element_row<&t_lfo::settings, setting_tempo_fine>(sync_lfo_tempo_fine, "tempo_fine_param")
        .on_change(record_hook<update_tempo>),
    int_element_row<&t_lfo::settings, setting_steps>(sync_lfo_steps, "steps_param")
        .on_change(record_hook<change_steps>),
    int_element_row<&t_lfo::settings, setting_wave_type>(sync_lfo_wave_type, "wave_type_param")
        .on_change(record_hook<install_routines>),
    int_element_row<&t_lfo::settings, setting_wave_polarity>(sync_lfo_polarity, "wave_polarity_param")
        .on_change(record_hook<update_polarity>),
    int_element_row<&t_lfo::settings, setting_pulse_width>(sync_lfo_pulse_width, "pulse_width_param")
        .on_change(record_hook<update_pulse_width>),
    hook_row(sync_lfo_restart).setting_with(lfo_restart_hook<t_sync_lfo>),
};

// A block of bare numbers is the older form, the settings in message order.
void load_positional(t_module* record, std::istream& in)
{
    t_sync_lfo* self = lfo_of(record);
    std::string token;
    for (int k = 0; !is_end_of_block(in) && in >> std::setw(token_width) >> token;
         k = (k + 1) % setting_count)
        self->settings[k] = record_text_int(token);
}

constexpr t_parameter_table sync_lfo_table = parameter_table(sync_lfo_rows)
                                                 .key_field(setting_field_width)
                                                 .reading_words(block_words)
                                                 .reading_positional(load_positional)
                                                 .after_loading(record_hook<update_all>);

} // namespace

// Makes the record, or answers null when none could be made. The defaults are written straight
// into the settings, so 120 is the tempo itself, without the bias of one that the coarse tempo
// message adds. update_all comes last: it needs the sample rate, the defaults and the initial
// sign, and it installs the process and tick routines.
t_module* create_sync_lfo(const char* line)
{
    CreationLine creation(line);
    t_sync_lfo* self = lfo_new_record<t_sync_lfo>(creation, 2, 3, "sync_lfo");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    parameter_table_install<sync_lfo_table>(record);
    // A new rate changes only the length of the clock's levels; the phase step follows at the next
    // tick.
    record->set_sampling_rate = lfo_set_sampling_rate<t_sync_lfo, update_tempo>;
    record->destroy = record_destroy_state<t_sync_lfo>;
    const int defaults[setting_count] = {0, 120, 0, 7, sync_lfo_wave_triangle, 0, 64};
    std::copy(defaults, defaults + setting_count, self->settings);
    self->sign = 1.0f;
    update_all(self);
    return record;
}

// The panel: the tempo display over its two selectors, source, wave and width, then the steps display. The
// controls pad their fields as far as the decorations; the steps selector's line was aligned apart.
static const t_panel_style sync_lfo_panel_style{23, false, 3, 3, "\n", 2, 13};
static const t_panel_style sync_lfo_control_style{23, false, 3, 3, "\n", 2, 14};
static const t_panel_style sync_lfo_steps_style{23, false, 3, 0, "\n", 2, 14};

static std::string sync_lfo_panel()
{
    // These strings stay in named locals because the rows hold bare pointers into them until the
    // layout text is built.
    const std::string coarse = module_type_value_labels(7) + ", 3";
    const std::string fine = module_type_value_labels(6) + ", 1";
    const std::string steps = std::string(tempo_sync_label_text()) + ", 3";
    const t_panel_style* control = &sync_lfo_control_style;
    const t_panel_row rows[] = {
        {"SMALL_LCD_DECO_TEMPO", 5, 14, 0, 0, nullptr},
        {"SMALL_LCD_TEXT_SELECTOR", 10, 18, 998, sync_lfo_tempo_coarse, coarse.c_str(), control},
        {"SMALL_LCD_TEXT_SELECTOR", 40, 18, 9, sync_lfo_tempo_fine, fine.c_str(), control},
        {"SELECTOR2", 60, 50, 2, sync_lfo_clock_source, nullptr, control},
        {"SELECTOR4", 5, 50, 4, sync_lfo_wave_type, nullptr, control},
        {"SMALL_BLACK_KNOB", 35, 56, 127, sync_lfo_pulse_width, nullptr, control},
        {"SMALL_LCD_DECO3,", 5, 104, 0, 0, nullptr},
        {"SMALL_LCD_TEXT_SELECTOR", 10, 108, tempo_sync_division_count - 1, sync_lfo_steps, steps.c_str(),
         &sync_lfo_steps_style},
        {"MINI_ROUNDED_BUTTON", 60, 108, 2, sync_lfo_polarity, nullptr, control},
        {"MINI_ROUNDED_BUTTON", 60, 140, 1, sync_lfo_restart, nullptr, control},
        {"WORD", 30, 4, 0, 0, "tempo"},
        {"WORD", 62, 44, 0, 0, "ext"},
        {"WORD", 62, 84, 0, 0, "int"},
        {"WORD", 58, 90, 0, 0, "source"},
        {"WORD", 5, 40, 0, 0, "wavetype"},
        {"WORD", 38, 84, 0, 0, "pw"},
        {"WORD", 10, 94, 0, 0, "steps"},
        {"WORD", 55, 124, 0, 0, "polarity"},
        {"WORD", 58, 156, 0, 0, "reset"},
        {"TEXT", 5, 86, 1, 0, "#"},
        {"TEXT", 14, 86, 1, 0, "!"},
        {"TEXT", 23, 86, 1, 0, "*"},
        {"TEXT", 32, 86, 1, 0, "$"},
    };
    return panel_layout_text(90, rows, sync_lfo_panel_style);
}

// Adds the type with its messages, port names, panel and creation function; a null registry is
// ignored. The tables are static, so their addresses remain valid after the call.
void register_sync_lfo_type(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    static const t_type_message messages[] = {
        {sync_lfo_tempo_coarse, "Tempo Coarse", "Set the tempo coarse value"},
        {sync_lfo_tempo_fine, "Tempo Fine", "Set the tempo fine value"},
        {sync_lfo_tempo, "Tempo", "Set the tempo value"},
        {sync_lfo_clock_source, "Clock Source", "Select the clock source"},
        {sync_lfo_wave_type, "Wave Type", "Set the wave type"},
        {sync_lfo_pulse_width, "Pulse Width", "Set the pulse width"},
        {sync_lfo_steps, "Rate", "Set Lfo rate in steps"},
        {sync_lfo_polarity, "Polarity", "Set polarity of signal"},
        {sync_lfo_restart, "Reset", "Reset Signal"},
    };
    static const char* const inlets[] = {"Sync Input", "Reset Input"};
    static const char* const outlets[] = {"Sync Output", "Reset Output", "Signal Output"};
    const std::string panel = sync_lfo_panel();
    fill_type_entry(
        registry->addCategory("Generators"),
        {"sync_lfo",
         "Sync Lfo",
         nullptr,
         "{{\\b Sync Lfo}  \\par This is a low frequency oscillator generating signals between 0.1 and "
         "35 Hz. \\par The first output is a clock signal for the modules that have a sync input, such "
         "as \\par the sequencers and the \"Sync Delay\". The second output is a reset signal used to "
         "\\par resynchronize modules. The last output is a sawtooth, random, triangle, square \\par or "
         "sine signal, chosen on the front panel. \\par} ",
         messages,
         inlets,
         outlets,
         {},
         panel.c_str(),
         create_sync_lfo});
}
