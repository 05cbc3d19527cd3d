/*
 * Records two inputs into a pair of rings and, once triggered, loops a window of the recording on
 * both outputs; until then the inputs pass straight through. repeater_process settles source
 * changes, arming and the window at the start of a block, then steps through its frames, where
 * begin_holding starts the loop and advance_read keeps it going. Both rings share their write,
 * read and trigger positions, so the channels stay aligned. The arm parameter is a request: it
 * releases a held recording and returns to 0 once a trigger uses it.
 */
#include "modules/analog_filters/repeater.h"

#include <algorithm>
#include <cmath>

#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"
#include "params/value_drivers.h"
#include "params/value_holders.h"

namespace
{
using t_switch_parameter = Parameter_T<LinearDriver, ParameterIntValue>;
using t_exponential_parameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using t_linear_parameter = Parameter_T<LinearDriver, ParameterFloatValue>;

// Stands in for the window's first frame on both outputs, at twice the highest trigger level the
// parameter range allows.
constexpr float marker_level = 2.0f;

struct t_repeater_parameters
{
    t_switch_parameter on_off;
    t_switch_parameter arm;
    t_switch_parameter source;
    t_exponential_parameter level;
    t_switch_parameter level_inv;
    t_switch_parameter slope;
    t_exponential_parameter length;
    t_linear_parameter offset;
};

struct t_repeater
{
    t_module header;
    float sampling_rate;
    t_repeater_parameters p;
    int last_source;
    bool holding;
    float ring1[repeater_ring_size];
    float ring2[repeater_ring_size];
    int write_position;
    int read_position;
    int trigger_position;
    float previous;
};

constexpr auto repeater_of = record_state<t_repeater>;

// A C++ remainder keeps the sign of the dividend, so a position before slot 0 needs the ring
// length added: -441 becomes repeater_ring_size - 441.
int wrap(long long position)
{
    const long long r = position % repeater_ring_size;
    return static_cast<int>(r < 0 ? r + repeater_ring_size : r);
}

// Seconds as frames, in single precision (10 ms at 44100 Hz is 441 frames); values a message put beyond any
// sensible range are held to one ring's length.
long long frames_of(float seconds, float rate)
{
    const float frames = seconds * rate;
    // True only for NaN, which has no defined conversion to an integer.
    if (!(frames == frames))
        return 0;
    const float ring = static_cast<float>(repeater_ring_size);
    return static_cast<long long>(std::fmax(std::fmin(frames, ring), -ring));
}

int whole(const t_switch_parameter& parameter)
{
    return static_cast<int>(parameter.value());
}

// Ring slots, with the end exclusive. An end below the start means the window runs over the end of
// the ring and on from slot 0.
struct t_window
{
    int start;
    int end;
};

void begin_holding(t_repeater* r, const t_window& window, int& stop)
{
    r->holding = true;
    r->trigger_position = r->write_position;
    r->read_position = window.start;
    // Recording goes on round the ring until it meets this slot, which preserves the 10 ms before
    // the trigger, as far back as the lowest offset reaches.
    stop = wrap(r->write_position - frames_of(0.01f, r->sampling_rate));
}

void advance_read(t_repeater* r, const t_window& window)
{
    r->read_position = wrap(r->read_position + 1);
    if (r->read_position == window.end)
        r->read_position = window.start;
}

// Equality counts for the earlier frame only: rising through 0.5, the pair 0.5, 0.6 fires and 0.4,
// 0.5 does not.
bool crossed(const t_repeater* r, float f, float h)
{
    if (whole(r->p.slope) == 1)
        return r->previous <= h && f > h;
    return r->previous >= h && f < h;
}

void repeater_process(t_module* record, int frames)
{
    t_repeater* r = repeater_of(record);
    const float* in1 = module_get_input_buffer(record, repeater_in_first);
    const float* in2 = module_get_input_buffer(record, repeater_in_second);
    float* out1 = module_get_output_buffer(record, repeater_out_first);
    float* out2 = module_get_output_buffer(record, repeater_out_second);
    if (in1 == nullptr || in2 == nullptr || out1 == nullptr || out2 == nullptr)
        return;
    // While switched off, the rings, a held recording and a pending arm stay as they are.
    if (whole(r->p.on_off) == 0)
    {
        std::copy(in1, in1 + frames, out1);
        std::copy(in2, in2 + frames, out2);
        return;
    }
    const bool was_holding = r->holding;
    const int source = whole(r->p.source);
    // The last frame of the old source says nothing about a crossing in the new one, so it is
    // forgotten and the hold released.
    if (source != r->last_source)
    {
        r->previous = 0.0f;
        r->holding = false;
        r->last_source = source;
    }
    bool armed = false;
    // Arm stays set until a trigger consumes it, so a block that is still waiting arms itself
    // again here.
    if (whole(r->p.arm) != 0)
    {
        r->holding = false;
        armed = true;
    }
    const float rate = r->sampling_rate;
    t_window window{};
    // At 44100 Hz an offset of -0.01 s puts the start 441 slots before the trigger position, and a
    // length of 0.05 s puts the end 2205 slots after the start.
    window.start = wrap(r->trigger_position + frames_of(r->p.offset.value(), rate));
    window.end = wrap(window.start + frames_of(r->p.length.value(), rate));
    const int read = r->read_position;
    // The window may have moved off the read position: a plain window is over once read reaches
    // its end, while a wrapped one excludes the gap between end and start.
    if ((window.start < window.end && read >= window.end) ||
        (window.start > window.end && read > window.end && read < window.start))
        r->read_position = window.start;
    int stop = wrap(r->trigger_position - frames_of(0.01f, rate));
    bool consumed = false;
    // Source 0 has no signal to wait for, so arming it triggers at the start of the block.
    if (source == 0 && armed)
    {
        begin_holding(r, window, stop);
        armed = false;
        consumed = true;
    }
    // The level's range is positive, so a negative threshold such as -0.5 comes from level_inv.
    const float h = whole(r->p.level_inv) == 1 ? -r->p.level.value() : r->p.level.value();
    for (int n = 0; n < frames; ++n)
    {
        const int w = r->write_position;
        if (r->holding)
        {
            if (w != stop)
            {
                r->ring1[w] = in1[n];
                r->ring2[w] = in2[n];
            }
            const bool marker = r->read_position == window.start;
            out1[n] = marker ? marker_level : r->ring1[r->read_position];
            out2[n] = marker ? marker_level : r->ring2[r->read_position];
            advance_read(r, window);
            // The first comparison after a release is therefore against 0.
            r->previous = 0.0f;
        }
        else
        {
            r->ring1[w] = in1[n];
            r->ring2[w] = in2[n];
            out1[n] = in1[n];
            out2[n] = in2[n];
            // Source 1 listens to the second input, source 2 to the first.
            const float f = source == 0 ? 0.0f : (source == 1 ? in2[n] : in1[n]);
            if (source != 0 && armed && crossed(r, f, h))
            {
                begin_holding(r, window, stop);
                out1[n] = marker_level;
                out2[n] = marker_level;
                // This frame has already put out the marker; without the step the next one would
                // repeat it.
                advance_read(r, window);
                armed = false;
                consumed = true;
            }
            r->previous = f;
        }
        // Recording stops 10 ms before the trigger position only while a recording is held.
        if (!r->holding || w != stop)
            r->write_position = wrap(w + 1);
    }
    // If arm stayed set, the next block would release the recording just taken.
    if (consumed)
    {
        r->p.arm.setValue(0.0f);
        record_report_int(record, repeater_arm, 0);
    }
    // Compared across the whole block, so a release and a new trigger within one block report
    // nothing.
    if (r->holding != was_holding)
        record_report_int(record, repeater_holding, r->holding ? 1 : 0);
}

// The repeater starts switched on and unarmed, set to a rise of the first input through 0.5.
void init_parameters(t_repeater_parameters& p)
{
    p.on_off.init(repeater_on_off, 0, 1, 1, "on_off", DisplayKind::Position);
    p.arm.init(repeater_arm, 0, 1, 0, "arm", DisplayKind::Position);
    p.source.init(repeater_source, 0, 2, 2, "source", DisplayKind::Position);
    p.level.init(repeater_level, 0.001f, 1, 0.5f, "level", DisplayKind::Position);
    p.level_inv.init(repeater_level_inv, 0, 1, 0, "level_inv", DisplayKind::Position);
    p.slope.init(repeater_slope, 0, 1, 1, "slope", DisplayKind::Position);
    p.length.init(repeater_length, 0.001f, 0.1f, 0.05f, "length", DisplayKind::Position);
    p.offset.init(repeater_offset, -0.01f, 0.01f, 0, "offset", DisplayKind::Position);
}

// The module receives pointers to parameters that live inside the record itself.
void register_parameters(t_module* record, t_repeater_parameters& p)
{
    Parameter* const list[] = {&p.on_off,    &p.arm,   &p.source, &p.level,
                               &p.level_inv, &p.slope, &p.length, &p.offset};
    for (Parameter* parameter : list)
        module_add_parameter(record, parameter, 0);
}
} // namespace

t_module* create_repeater(const char* line)
{
    t_repeater* r = module_new_record_at_rate<t_repeater>(line, 2, 2, "repeater");
    if (r == nullptr)
        return nullptr;
    t_module* record = &r->header;
    record->process = repeater_process;
    record->destroy = record_destroy_state<t_repeater>;
    init_parameters(r->p);
    register_parameters(record, r->p);
    // Read after init_parameters, so the first block does not take the starting source for a
    // change.
    r->last_source = whole(r->p.source);
    return record;
}
