/*
 * Records a stretch of the signal input when a trigger fires and loops a window of it. The signal
 * runs through a short delay ring, so a capture can begin with frames from before the trigger.
 * holder_process gives each frame either to capture_frame, which fills the buffer in silence, or
 * to play_frame, which watches the trigger and plays the window. recompute_window has to follow a
 * change of offset or length, since playback indexes the buffer by its result.
 */
#include "modules/analog_filters/holder.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"

namespace
{
// Loaded text carries these numbers; messages select the same modes as 2, 1 and 0, and
// set_trigger_mode and mode_position translate.
enum t_trigger_mode
{
    mode_rising = 1,
    mode_falling = 2,
    mode_manual = 3,
};

// Arming lasts for one trigger: firing or a change of mode makes the detector idle, and set_arm
// arms it again.
enum t_detector_state
{
    detector_armed = 1,
    detector_idle = 2,
};

constexpr int last_position = holder_capture_size - 1;
constexpr double trigger_level = 0.1;

// Read from the last entry down: 16 frames at 0 V after the 8 at 1 V, which follow 8 at 0 V.
const float sync_marker[holder_marker_length] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

struct t_holder
{
    t_module header;
    float sampling_rate;
    float ring[holder_ring_size];
    int write_index;
    int read_index;
    float capture[holder_capture_size];
    int playback_position;
    int marker_countdown;
    float offset;
    float length;
    // Inclusive indices with window_start <= window_end <= 4095, which keeps play_frame inside the
    // capture buffer.
    int window_start;
    int window_end;
    bool capturing;
    int capture_position;
    int mode;
    int detector;
    bool manual_request;
    float previous_input;
    int saved_mode;
};

constexpr auto holder_of = record_state<t_holder>;

// In single precision, as the window has always been computed (10 ms at 44100 Hz is 441 frames). Whatever
// the offset and length say, the window lies within the capture buffer.
void recompute_window(t_holder* h)
{
    const float top = static_cast<float>(last_position);
    const float shift = h->offset * h->sampling_rate;
    // An offset of 0 maps to index 512, and -0.01 s at 44100 Hz to -441 + 512 = 71. The value is
    // limited before the cast; a shift that is not a number fails the test and gives 0.
    h->window_start = shift > -512.0f ? static_cast<int>(std::fmin(shift + 512.0f, top)) : 0;
    const float start = static_cast<float>(h->window_start);
    // A length of 0.01 s from start 512 ends at 953. The outer fmax keeps a negative length from
    // putting the end before the start.
    h->window_end = static_cast<int>(std::fmax(std::fmin(h->length * h->sampling_rate + start, top), start));
}

bool detector_fires(t_holder* h, float x)
{
    const double previous = h->previous_input;
    // Stored before the armed test, so an idle detector keeps following the input and the first
    // comparison after arming uses the preceding frame. During a capture it stays at the trigger
    // frame's value.
    h->previous_input = x;
    if (h->detector != detector_armed)
        return false;
    bool fired = false;
    if (h->mode == mode_rising)
        fired = x > trigger_level && previous <= trigger_level;
    else if (h->mode == mode_falling)
        fired = x < trigger_level && previous >= trigger_level;
    else if (h->mode == mode_manual && h->manual_request)
    {
        h->manual_request = false;
        fired = true;
    }
    if (fired)
        h->detector = detector_idle;
    return fired;
}

void notify_if_exported(t_module* record, int id, int value)
{
    if (record->exported)
        record_report_int(record, id, value);
}

// Frames in which nothing is played (the trigger frame and the capture) are silent.
float play_frame(t_module* record, t_holder* h, float trigger)
{
    // Comes before marker and playback, so a trigger is noticed during either. A marker cut short
    // keeps its countdown and finishes after the capture.
    if (detector_fires(h, trigger))
    {
        h->capturing = true;
        h->capture_position = 0;
        notify_if_exported(record, holder_trigger, 1);
        notify_if_exported(record, holder_arm, 0);
        return 0.0f;
    }
    if (h->marker_countdown > 0)
        return sync_marker[--h->marker_countdown];
    const float y = h->capture[h->playback_position++];
    // Tested after the increment, so window_end itself is played: 512 to 953 makes 442 frames,
    // then the marker. If the window has shrunk behind the position, one more frame is played
    // before the marker.
    if (h->playback_position > h->window_end)
    {
        h->marker_countdown = holder_marker_length;
        h->playback_position = h->window_start;
    }
    return y;
}

void capture_frame(t_module* record, t_holder* h)
{
    // For a trigger at frame T the first call comes at T + 1 and reads the signal of 511 frames
    // earlier, T - 510, so the trigger frame itself lands at index 510.
    h->capture[h->capture_position++] = h->ring[h->read_index];
    if (h->capture_position < holder_capture_size)
        return;
    h->capturing = false;
    h->playback_position = h->window_start;
    notify_if_exported(record, holder_trigger, 0);
}

void holder_process(t_module* record, int frames)
{
    t_holder* h = holder_of(record);
    const float* trigger = module_get_input_buffer(record, holder_in_trigger);
    const float* signal = module_get_input_buffer(record, holder_in_signal);
    float* out = module_get_output_buffer(record, holder_out_signal);
    if (trigger == nullptr || signal == nullptr || out == nullptr)
        return;
    for (int n = 0; n < frames; ++n)
    {
        if (h->capturing)
        {
            capture_frame(record, h);
            out[n] = 0.0f;
        }
        else
            out[n] = play_frame(record, h, trigger[n]);
        // The ring is fed while playing and capturing alike, so the history is there when a
        // trigger comes.
        h->ring[h->write_index] = signal[n];
        h->write_index = (h->write_index + 1) % holder_ring_size;
        h->read_index = (h->read_index + 1) % holder_ring_size;
    }
}

void holder_tick(t_module*) {}

// A change of mode also disarms and drops a pending manual request, so the new mode waits for its
// own arming.
void set_mode(t_holder* h, int mode)
{
    h->mode = mode;
    h->saved_mode = mode;
    h->detector = detector_idle;
    h->manual_request = false;
}

void set_trigger_mode(t_module* record, const t_message*, float v, int)
{
    t_holder* h = holder_of(record);
    if (v == 2.0f)
        set_mode(h, mode_rising);
    else if (v == 1.0f)
        set_mode(h, mode_falling);
    else if (v == 0.0f)
        set_mode(h, mode_manual);
    record_report_int(record, holder_arm, 0);
}

// The mode answers with the value that selects it, so a display that sends back what it reads keeps it.
double mode_position(const t_module* record)
{
    const int mode = record_view<t_holder>(record)->saved_mode;
    return mode == mode_rising ? 2 : (mode == mode_falling ? 1 : 0);
}

// Only the three modes; another number keeps the mode the holder has.
void load_trigger_mode(t_module* record, const std::string& text)
{
    const int mode = record_text_int(text);
    if (mode >= mode_rising && mode <= mode_manual)
        set_mode(holder_of(record), mode);
}

void set_arm(t_module* record, const t_message*, float v, int)
{
    t_holder* h = holder_of(record);
    // Zero or less does not disarm. Arming drops an earlier manual request, so in manual mode the
    // trigger message has to come after it.
    if (v > 0.0f)
    {
        h->detector = detector_armed;
        h->manual_request = false;
    }
}

double answered_zero(const t_module*)
{
    return 0.0;
}

// The arm line repeats the mode for the record's reader; it sets nothing.
void load_nothing(t_module*, const std::string&) {}

void set_trigger(t_module* record, const t_message*, float v, int)
{
    if (v > 0.0f)
        holder_of(record)->manual_request = true;
}

float length_from_position(float v)
{
    return static_cast<float>(std::pow(10.0, (0.234375 * v - 50.0) * 0.05));
}

// Position 128 gives 30 - 50 = -20 dB, or 0.1 s; the way back gives 128.5, and the added half
// makes cutting off the fraction round to the nearest position.
double position_from_length(double length)
{
    return (20.0 * std::log10(static_cast<float>(length)) + 50.0) * 4.266666889190674 + 0.5;
}

float offset_from_position(float v)
{
    return v * 0.00015748031728435308f - 0.01f;
}

// The middle, 0 s, gives 63.5 + 0.5 = 64; the ends of the scale, positions 0 and 127, are -10 ms
// and +10 ms.
double position_from_offset(double offset)
{
    return (0.01 + offset) * 6350.0 + 0.5;
}

// A new length or offset moves the window but not the playback position, so the pass under way
// goes on and the next begins at the new start.
constexpr t_parameter_row holder_rows[] = {
    int_row<&t_holder::saved_mode>(holder_mode, "trigger_mode")
        .setting_with(set_trigger_mode)
        .answering_with(mode_position)
        .loading_with(load_trigger_mode),
    int_row<&t_holder::saved_mode>(holder_arm, "arm")
        .setting_with(set_arm)
        .answering_with(answered_zero)
        .loading_with(load_nothing),
    hook_row(holder_trigger).setting_with(set_trigger),
    float_row<&t_holder::length>(holder_length, "length")
        .converted(length_from_position, position_from_length)
        .on_change(record_hook<recompute_window>),
    float_row<&t_holder::offset>(holder_offset, "offset")
        .converted(offset_from_position, position_from_offset)
        .on_change(record_hook<recompute_window>),
};

// The loaded window shows at once.
constexpr t_parameter_table holder_table = parameter_table(holder_rows)
                                               .reading_messages(reading_finite_positions)
                                               .answering(rounding_position, refusal_untouched, true)
                                               .key_field(14, true)
                                               .after_loading(record_hook<recompute_window>);
} // namespace

t_module* create_holder(const char* line)
{
    t_holder* h = module_new_record_at_rate<t_holder>(line, 2, 1, "holder");
    if (h == nullptr)
        return nullptr;
    // One slot ahead of the write index. Both advance together, so the delay of 511 frames set
    // here lasts.
    h->read_index = 1;
    h->length = 0.01f;
    h->mode = mode_manual;
    h->saved_mode = mode_manual;
    h->detector = detector_idle;
    recompute_window(h);
    h->playback_position = h->window_start;
    t_module* record = &h->header;
    record->tick = holder_tick;
    record->process = holder_process;
    parameter_table_install<holder_table>(record);
    return record;
}
