/*
 * Runs a slot that can be any one of twenty-five effects, all built beforehand inside an inner
 * synth. The inner synth makes the effects, a clock, a two-sided selector and the audio ends,
 * wires them together, loads the presets and keeps the preset values as centres for the knobs. A
 * block then runs just the chosen effect between input and output. The outer module turns its own
 * parameter changes into messages to that effect, passes the input through when switched off, and
 * lets the effect sleep once it is mixed out and its tail has died.
 */
#include "modules/multi_effect/multi_effect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modular/dsp/tempo_sync.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/signal_pool.h"
#include "modular/records/zeroed_block.h"
#include "modules/time_effects/auto_wah.h"
#include "modules/time_effects/phaser.h"
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/time_effects/tremolo.h"
#include "modules/time_effects/wah.h"
#include "platform/kept.h"

namespace
{

// Tells addEffects what to wire to which input; the words after each form are its ports in order.
// A voiced effect is made twice, one record per side, while the others take both sides in one
// record.
enum t_effect_form
{
    mono_chorus,  // clock, left, right
    shared_delay, // the same, on the shared blocks
    voiced_clock, // two voices: clock, second clock, audio
    voiced_audio, // two voices: audio
    mono_tremolo, // clock, second clock, left, right
    mono_reverb,  // left, right
};

// Moves what runs free of the input (an LFO) on by some frames of silence without running the effect;
// false when only running can tell.
using t_rest_function = bool (*)(t_module* record, int frames);

struct t_effect_row
{
    const char* label;
    const char* instance;
    const char* type; // looked up by name; null for the typed creators
    t_effect_form form;
    // The parameter ids that the three knobs drive, in knob order.
    int knobs[3];
    // The id of the tempo sync parameter, 0 where the effect has none.
    int sync;
    t_rest_function rest; // null: nothing in it runs free, silence only settles it
};

// The row number is the effect's number everywhere: in the selector, the presets, the knob names
// and the special case for 8 in addEffects. A row added in the middle would shift them all.
const t_effect_row effect_rows[multi_effect_count] = {
    {"Chorus (Mono)", "ChorusMono", "zv_sync_chorus", mono_chorus, {17, 20, 10}, 4, sync_chorus_rest},
    {"Chorus (Stereo)", "ChorusStereo", "zv_sync_chorus", mono_chorus, {17, 20, 10}, 4, sync_chorus_rest},
    {"Flanger (Mono)", "FlangerMono", "zv_sync_chorus", mono_chorus, {17, 20, 10}, 4, sync_chorus_rest},
    {"Flanger (Stereo)", "FlangerStereo", "zv_sync_chorus", mono_chorus, {17, 20, 10}, 4, sync_chorus_rest},
    {"Vibrato", "Vibrato", "zv_sync_chorus", mono_chorus, {17, 20, 10}, 4, sync_chorus_rest},
    {"Ping Pong Delay", "PingPongDelay", nullptr, shared_delay, {10, 6, 5}, 1, nullptr},
    {"Digital Delay", "DigitalDelay", nullptr, shared_delay, {10, 6, 5}, 1, nullptr},
    {"Tape Delay", "TapeDelay", nullptr, shared_delay, {10, 6, 5}, 1, nullptr},
    {"Phaser", "Phaser", nullptr, voiced_clock, {4, 2, 8}, 7, phaser_rest},
    {"Auto Wah", "AutoWah", "auto_wah", voiced_audio, {1, 3, 4}, 0, nullptr},
    {"Wah Wah", "LfoWah", "wah", voiced_clock, {1, 3, 5}, 4, wah_rest},
    {"Notch Filter", "LfoNotch", "wah", voiced_clock, {1, 3, 5}, 4, wah_rest},
    {"Distortion", "BrokenDistortion", "distortion", voiced_audio, {1, 2, 3}, 0, nullptr},
    {"Tremolo (Mono)", "TremoloMono", "tremolo_with_wave_mix", mono_tremolo, {4, 2, 9}, 10, tremolo_rest},
    {"Tremolo (Stereo)", "TremoloStereo", "tremolo_with_wave_mix", mono_tremolo, {4, 2, 9}, 10, tremolo_rest},
    {"Auto Wah 2", "AutoWah2", "auto_wah_minus_20_db", voiced_audio, {1, 3, 4}, 0, nullptr},
    {"Wah Wah 2", "LfoWah2", "wah", voiced_clock, {1, 3, 5}, 4, wah_rest},
    {"Auto Wah 3", "AutoWah3", "auto_wah_minus_20_db", voiced_audio, {1, 3, 4}, 0, nullptr},
    {"3 Band Eq", "ThreeBandEq", "effect_eq_3", voiced_audio, {1, 2, 3}, 0, nullptr},
    {"Distortion 2", "Distortion2", "dist_waveshaper_with_tone", voiced_audio, {3, 100, 4}, 0, nullptr},
    {"Distortion 3", "Distortion3", "dist_waveshaper_with_tone", voiced_audio, {3, 100, 4}, 0, nullptr},
    {"Distortion 4", "Distortion4", "dist_waveshaper_with_tone", voiced_audio, {3, 100, 4}, 0, nullptr},
    {"Club Reverb", "ClubReverb", "reverberator", mono_reverb, {6, 2, 4}, 0, nullptr},
    {"Hall Reverb", "HallReverb", "reverberator", mono_reverb, {6, 2, 4}, 0, nullptr},
    {"Large Hall Reverb", "LargeHallReverb", "reverberator", mono_reverb, {6, 2, 4}, 0, nullptr},
};

// Has to list the effects in the order of effect_rows, because the position of a label chosen from
// here is used as an index there.
const t_multi_effect_entry effect_table[multi_effect_count] = {
    {0, "Chorus (Mono)"},      {1, "Chorus (Stereo)"}, {2, "Flanger (Mono)"},
    {3, "Flanger (Stereo)"},   {4, "Vibrato"},         {5, "Ping Pong Delay"},
    {6, "Digital Delay"},      {7, "Tape Delay"},      {8, "Phaser"},
    {9, "Auto Wah"},           {10, "Wah Wah"},        {11, "Notch Filter"},
    {12, "Distortion"},        {13, "Tremolo (Mono)"}, {14, "Tremolo (Stereo)"},
    {15, "Auto Wah 2"},        {16, "Wah Wah 2"},      {17, "Auto Wah 3"},
    {18, "3 Band Eq"},         {19, "Distortion 2"},   {20, "Distortion 3"},
    {21, "Distortion 4"},      {22, "Club Reverb"},    {23, "Hall Reverb"},
    {24, "Large Hall Reverb"},
};

bool is_voiced(t_effect_form form)
{
    return form == voiced_clock || form == voiced_audio;
}

// An installed creator wins over the class module of the same name; null means that neither knows
// the type.
ModuleCreator creator_named(const char* type)
{
    if (ModuleCreator creator = installed_module_creator(type))
        return creator;
    const t_class_module_type* row = find_class_module_type(type);
    return row != nullptr ? row->creator : nullptr;
}

// The shared blocks travel as typed arguments, never as text; the graph's creator signature has no room for
// them, so the builder hands them over here, per thread, so two slots built at once never share them.
thread_local float* shared_left = nullptr;
thread_local float* shared_right = nullptr;
thread_local int shared_size = 0;

// Of use only between the lines in describeGraph that set the three thread variables and those
// that clear them; at any other time it would pass on null blocks of size 0.
t_module* create_shared_delay(const char* line)
{
    return create_sync_ping_pong_delay_on_rings(line, shared_left, shared_right, shared_size);
}

// Writes the header line, an opening brace and the body; no closing brace is added here.
std::string block(const char* header, const char* body)
{
    return std::string(header) + "\n{\n" + body + "\n";
}

const char clock_preset[] = "transport Clock version 1\n{\ntempo        120\nsync_on_off  1\n}\n";

const char distortion_preset[] = "distortion Disto version 1\n{\n"
                                 "on_off           1\n"
                                 "drive            2.79574\n"
                                 "tone             1\n"
                                 "level            0.431645\n"
                                 "distortion_type  6\n"
                                 "bank             0\n"
                                 "  }\n";

// The three waveshaper effects share every setting except the name and the shape.
std::string waveshaper_preset(const char* name, int shape)
{
    return std::string("dist_waveshaper_with_tone ") + name + " version 1\n{\nshape         " +
           std::to_string(shape) +
           "\ntone          1\npre_gain      1\npost_gain     1\nbias          0\noversampling  3\n}\n";
}

// The preset of effect `index`; empty for the equaliser, which keeps its defaults.
std::string build_effect_preset(int index)
{
    // The two tests rely on their order: 0 to 4 are the chorus texts, and what is left up to 7
    // becomes the delay texts 0 to 2.
    if (index <= 4)
        return block("zv_sync_chorus Chorus version 1", sync_chorus_preset_text(index));
    if (index <= 7)
        return block("sync_ping_pong_delay Delay version 1", ping_pong_preset_text(index - 5));
    switch (index)
    {
    case 8:
        return block("phaser Phaser version 2", phaser_preset_text());
    case 9:
        return block("auto_wah AutoWah version 1", auto_wah_preset_text(0));
    case 10:
    case 11:
        return block("wah WahWah version 1", wah_preset_text(index - 10));
    case 12:
        return distortion_preset;
    case 13:
        return block("tremolo MonoTremolo version 3", tremolo_preset_text(0));
    case 14:
        return block("tremolo StereoTremolo version 3", tremolo_preset_text(1));
    // Effects 9, 15 and 17 are the auto wah with texts 0, 1 and 2; in the same way 10, 11 and 16
    // are the wah with texts 0, 1 and 2.
    case 15:
    case 17:
        return block("auto_wah AutoWah version 1", auto_wah_preset_text(index == 15 ? 1 : 2));
    case 16:
        return block("wah WahWah version 1", wah_preset_text(2));
    case 19:
        return waveshaper_preset("Distortion2", 7);
    case 20:
        return waveshaper_preset("Distortion3", 4);
    case 21:
        return waveshaper_preset("Distortion4", 3);
    case 22:
    case 23:
    case 24:
    {
        static const char* const headers[] = {"reverberator ReverbClub version 1",
                                              "reverberator ReverbHall version 1",
                                              "reverberator ReverbLargeHall version 1"};
        return block(headers[index - 22], reverberator_preset_text(index - 22));
    }
    // Among the valid numbers only 18 gets here.
    default:
        return std::string();
    }
}

// The presets read once per process into blocks every slot of every instance loads from, only read after
// that; the clock's comes last. Never destroyed: a host's thread may make an instance while another ends the
// process.
const t_kept_patch_block& effect_preset(int index)
{
    static const std::vector<t_kept_patch_block>& presets =
        kept_for_the_process(new std::vector<t_kept_patch_block>(
            []
            {
                // One place more than there are effects, so that index multi_effect_count finds
                // the clock.
                std::vector<t_kept_patch_block> blocks(multi_effect_count + 1);
                for (int i = 0; i < multi_effect_count; ++i)
                    kept_patch_block_read(build_effect_preset(i), blocks[static_cast<size_t>(i)]);
                kept_patch_block_read(clock_preset, blocks[multi_effect_count]);
                return blocks;
            }()));
    return presets[static_cast<size_t>(index)];
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] const t_kept_patch_block& effect_presets_at_load = effect_preset(0);

// Null for a record without a voice list, which send_float and reset_record accept.
t_module* first_voice(t_module* record)
{
    return record != nullptr && record->voices != nullptr ? record->voices->voice : nullptr;
}

// A record that is missing or takes no parameters is passed over, so callers need not check.
void send_float(t_module* record, int id, float value)
{
    if (record == nullptr || record->set_parameter == nullptr)
        return;
    t_message message{};
    message.kind = message_float;
    message.parameter_id = id;
    message.module_id = static_cast<int32_t>(record->id);
    message.value.real = value;
    record->set_parameter(record, &message);
}

void reset_record(t_module* record)
{
    if (record != nullptr && record->reset != nullptr)
        record->reset(record);
}

// Accepts null because an effect that handles both sides in one record has no second record to
// run.
void run(t_module* record, int frames)
{
    if (record != nullptr && record->process != nullptr)
        record->process(record, frames);
}

struct t_knob_names
{
    const char* names[3];
};

// Knob names by effect; null keeps the texts as they were.
const t_knob_names* knob_names_for(int index)
{
    static const t_knob_names modulation = {{"mix", "depth", "rate"}};
    static const t_knob_names delay = {{"wet", "feedback", "time"}};
    static const t_knob_names filter = {{"freq", "depth", "rate"}};
    static const t_knob_names drive = {{"pre", "tone", "post"}};
    static const t_knob_names tremolo = {{"unused", "depth", "rate"}};
    if (index <= 4 || index == 8)
        return &modulation;
    if (index <= 7)
        return &delay;
    if ((index >= 9 && index <= 11) || (index >= 15 && index <= 17))
        return &filter;
    if (index == 12 || index == 19)
        return &drive;
    if (index == 13 || index == 14)
        return &tremolo;
    // Effects 18 and 20 to 24 have no names here: going from a delay to Distortion 3 leaves wet,
    // feedback and time in place.
    return nullptr;
}

// Puts `signal` on the port's whole group before the graph hands out its own.
void give_group_signal(t_port* port, t_signal* signal)
{
    // The linked ports get the signal too, so that the writer and its readers use one buffer.
    for (t_port_link* node = port->links; node != nullptr; node = node->next)
        node->port->signal = signal;
    port->signal = signal;
}

// Cuts towards zero and then limits: 3.9 gives 3, -2 gives 0 and 30 gives 24, so the result can
// index the effect arrays.
int clamp_index(float value)
{
    const int index = static_cast<int>(value);
    return index < 0 ? 0 : (index >= multi_effect_count ? multi_effect_count - 1 : index);
}

} // namespace

int multi_effect_delay_block_size(int sampleRate)
{
    // The delays' own ring sizes, so the shared blocks always fit them.
    return ping_pong_ring_size(static_cast<float>(sampleRate));
}

// The value goes to the record and also to the first voice on its list; a record without voices
// gets it once.
void sendEffectParameter(t_module* effect, int id, float value)
{
    send_float(effect, id, value);
    send_float(first_voice(effect), id, value);
}

// A knob from 0 to 2 is bent around the preset value: 0 sends 0, 1 sends the base and 2 sends 127.
// With a base of 40, 0.5 sends 20 and 1.5 sends 40 + 0.5 * 87 = 83.5. An id below 1 stands for no
// parameter, and nothing is sent.
void sendScaledEffectParameter(t_module* effect, int id, float knob, float base)
{
    if (id < 1 || effect == nullptr)
        return;
    sendEffectParameter(effect, id, knob <= 1.0f ? knob * base : base + (knob - 1.0f) * (127.0f - base));
}

// Gives 0 for a missing effect and for an answer that is neither an integer nor a float. The
// message starts zeroed, so whatever the effect leaves unfilled holds no leftovers.
float readEffectParameter(t_module* effect, int id)
{
    if (effect == nullptr || effect->get_parameter == nullptr)
        return 0.0f;
    t_message answer{};
    effect->get_parameter(effect, id, &answer);
    if (answer.kind == message_int)
        return static_cast<float>(answer.value.integer);
    return answer.kind == message_float ? answer.value.real : 0.0f;
}

// The inner synth

MultiEffectImp::MultiEffectImp() : SimpleSynth("MultiEffect") {}

MultiEffectImp::~MultiEffectImp()
{
    // A base destructor cannot reach this class's override, so the modules and the delay blocks
    // have to be released from here. The class name spells out that no further override is called.
    MultiEffectImp::destroyModules();
}

void MultiEffectImp::releaseDelayBlocks()
{
    zeroed_block_free(delayBlocks_[0]);
    zeroed_block_free(delayBlocks_[1]);
    delayBlocks_[0] = delayBlocks_[1] = nullptr;
    delaySize_ = 0;
}

void MultiEffectImp::destroyModules()
{
    // The modules go first, because the delays work on the blocks that are freed next.
    SimpleSynth::destroyModules();
    releaseDelayBlocks();
    // With the pointers cleared, effect() answers null and the run and send helpers do nothing.
    audioIn_ = clock_ = audioOut_ = nullptr;
    selector_[0] = selector_[1] = nullptr;
    for (auto& pair : effects_)
        pair[0] = pair[1] = nullptr;
}

// Gives the first record of the pair, which for a voiced effect is the left side.
t_module* MultiEffectImp::effect(int index) const
{
    return index >= 0 && index < multi_effect_count ? effects_[index][0] : nullptr;
}

// The 0 for a bad knob or effect makes sendScaledEffectParameter do nothing.
int MultiEffectImp::knobId(int knob, int index) const
{
    return index >= 0 && index < multi_effect_count && knob >= 0 && knob < 3 ? effect_rows[index].knobs[knob]
                                                                             : 0;
}

int MultiEffectImp::syncId(int index) const
{
    return index >= 0 && index < multi_effect_count ? effect_rows[index].sync : 0;
}

float MultiEffectImp::baseValue(int knob, int index) const
{
    return index >= 0 && index < multi_effect_count && knob >= 0 && knob < 3 ? base_[knob][index] : 0.0f;
}

// How long the quiet must last before the effect counts as empty: the ring length for a delay, one
// second of samples for the others.
int MultiEffectImp::memoryFrames(int index) const
{
    const bool delay = index >= 0 && index < multi_effect_count && effect_rows[index].form == shared_delay;
    return delay ? delaySize_ : getSampleRate();
}

// The selector's parameter counts effects from 0, while its input ports count from 1.
void MultiEffectImp::select(int index)
{
    selected_ = clamp_index(static_cast<float>(index));
    sendEffectParameter(selector_[0], 1, static_cast<float>(selected_));
}

// Moves the sleeping effect's LFOs on by one block, so it has to be called once for each block
// slept through. Answers true when nothing in the effect runs free, or when both sides could be
// moved on without running.
bool MultiEffectImp::rest(int frames)
{
    const t_rest_function rest = effect_rows[selected_].rest;
    if (rest == nullptr)
        return true;
    t_module* const* pair = effects_[selected_];
    return pair[0] != nullptr && rest(pair[0], frames) && (pair[1] == nullptr || rest(pair[1], frames));
}

void MultiEffectImp::resetEffect(int index)
{
    reset_record(effect(index));
    reset_record(first_voice(effect(index)));
}

// Makes the effects and wires their inputs. The clock, the audio input, the shared delay blocks
// and a polyphony of two must be in place before the call. Stops with false at the first effect
// that cannot be made.
bool MultiEffectImp::addEffects()
{
    t_module* voices[2] = {nullptr, nullptr};
    for (int index = 0; index < multi_effect_count; ++index)
    {
        const t_effect_row& row = effect_rows[index];
        ModuleCreator creator = row.type != nullptr ? creator_named(row.type) : nullptr;
        if (row.form == shared_delay)
            creator = create_shared_delay;
        else if (index == 8)
            creator = create_multi_effect_phaser;
        if (creator == nullptr)
            return false;
        const char* text = index == 8 ? "550.0 0.5 0.0 0.0" : nullptr;
        t_module** pair = effects_[index];
        if (is_voiced(row.form))
        {
            // Fills `voices` with one record per side, and the test of the second makes sure that
            // both exist.
            if (addPolyModuleVoices(voices, row.instance, creator, true, text) == nullptr ||
                voices[1] == nullptr)
                return false;
            pair[0] = voices[0];
            pair[1] = voices[1];
            // Both sides follow the same clock, but side 0 takes the left input and side 1 the
            // right.
            for (int side = 0; side < 2; ++side)
            {
                if (row.form == voiced_clock)
                {
                    connectModules(clock_, 1, pair[side], 1, true);
                    connectModules(clock_, 3, pair[side], 2, true);
                    connectModules(audioIn_, side + 1, pair[side], 3, true);
                }
                else
                    connectModules(audioIn_, side + 1, pair[side], 1, true);
            }
            continue;
        }
        // Only the first place of the pair is filled; a null second place is how describeGraph and
        // shareEffectOutputs recognise one record with two outputs.
        pair[0] = addModule(row.instance, creator, true, text);
        if (pair[0] == nullptr)
            return false;
        // Audio comes after the clock ports: at input 1 for a reverb, which has no clock, at 3 for
        // a tremolo, which has two, and at 2 for the chorus and delay forms, which have one.
        const int firstAudio = row.form == mono_reverb ? 1 : (row.form == mono_tremolo ? 3 : 2);
        if (row.form != mono_reverb)
            connectModules(clock_, 1, pair[0], 1, true);
        if (row.form == mono_tremolo)
            connectModules(clock_, 3, pair[0], 2, true);
        connectModules(audioIn_, 1, pair[0], firstAudio, true);
        connectModules(audioIn_, 2, pair[0], firstAudio + 1, true);
    }
    return true;
}

// Loads the presets and then reads the knob parameters back, so that the centre of a knob is the
// preset's value and not the module's default. The list leaves out 18, whose preset is empty; its
// defaults are read as bases all the same.
void MultiEffectImp::loadPresets()
{
    kept_patch_block_load(clock_, effect_preset(multi_effect_count));
    static const int order[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                12, 13, 14, 16, 15, 17, 19, 20, 21, 22, 23, 24};
    for (int index : order)
    {
        kept_patch_block_load(effects_[index][0], effect_preset(index));
        kept_patch_block_load(effects_[index][1], effect_preset(index));
    }
    for (int index = 0; index < multi_effect_count; ++index)
        for (int knob = 0; knob < 3; ++knob)
            base_[knob][index] = readEffectParameter(effects_[index][0], effect_rows[index].knobs[knob]);
}

// Builds the whole graph. On false, whatever was made so far stays in place for the caller to
// destroy, as init does.
bool MultiEffectImp::describeGraph()
{
    // An earlier build may have left its blocks here, and the new pointers would otherwise
    // overwrite them.
    releaseDelayBlocks();
    const int size = multi_effect_delay_block_size(getSampleRate());
    delayBlocks_[0] = zeroed_floats_new(static_cast<size_t>(size));
    delayBlocks_[1] = zeroed_floats_new(static_cast<size_t>(size));
    if (delayBlocks_[0] == nullptr || delayBlocks_[1] == nullptr)
        return false;
    delaySize_ = size;
    // Handed over on this thread for the delay creators that addEffects calls.
    shared_left = delayBlocks_[0];
    shared_right = delayBlocks_[1];
    shared_size = size;

    const ModuleCreator audioIn = creator_named("stereo_audio_in");
    const ModuleCreator clock = creator_named("transport");
    const ModuleCreator selector = creator_named("selector");
    const ModuleCreator audioOut = creator_named("stereo_audio_out");
    if (audioIn == nullptr || clock == nullptr || selector == nullptr || audioOut == nullptr)
        return false;
    // These two come before the effects, because addEffects connects each effect to them as it
    // goes.
    audioIn_ = addModule("AudioIn", audioIn, true, nullptr);
    clock_ = addModule("Clock", clock, true, nullptr);
    if (audioIn_ == nullptr || clock_ == nullptr)
        return false;
    // Two voices, one for each side of the stereo signal.
    setPolyphony(2);
    const bool built = addEffects();
    // Cleared before the result is looked at, so that a failed build leaves no pointers behind
    // either.
    shared_left = shared_right = nullptr;
    shared_size = 0;
    // The text has to match the number of effects, since each one takes an input of its own on the
    // selector.
    if (!built || addPolyModuleVoices(selector_, "Selector", selector, true, "25") == nullptr ||
        selector_[1] == nullptr)
        return false;
    for (int index = 0; index < multi_effect_count; ++index)
    {
        t_module** pair = effects_[index];
        if (pair[1] != nullptr)
        {
            connectModules(pair[0], 1, selector_[0], index + 1, true);
            connectModules(pair[1], 1, selector_[1], index + 1, true);
        }
        else
        {
            // A single record feeds both selectors, the left from its first output and the right
            // from its second.
            connectModules(pair[0], 1, selector_[0], index + 1, true);
            connectModules(pair[0], 2, selector_[1], index + 1, true);
        }
    }
    audioOut_ = addModule("AudioOut", audioOut, true, nullptr);
    if (audioOut_ == nullptr)
        return false;
    connectModules(selector_[0], 1, audioOut_, 1, true);
    connectModules(selector_[1], 1, audioOut_, 2, true);
    // Comes after the connections, because the shared signals are laid on each output together
    // with the ports linked to it.
    shareEffectOutputs();
    loadPresets();
    select(0);
    return true;
}

// Only the chosen effect runs, and it writes the whole block of each output before the selector copies it:
// all the effects write into one pair of blocks instead of a pair each, a page of memory apiece that every
// slot of every instance would otherwise clear at its start.
void MultiEffectImp::shareEffectOutputs()
{
    SignalBufferPool* pool = signalPool();
    if (pool == nullptr)
        return;
    t_signal* sides[2] = {pool->addBuffer(), pool->addBuffer()};
    for (t_module* const* pair : effects_)
    {
        // Stays null where a record lacks the output, and that side then keeps a signal of its
        // own.
        t_port* outputs[2] = {nullptr, nullptr};
        if (pair[1] != nullptr)
        {
            outputs[0] = pair[0]->output_count >= 1 ? pair[0]->outputs[0] : nullptr;
            outputs[1] = pair[1]->output_count >= 1 ? pair[1]->outputs[0] : nullptr;
        }
        else if (pair[0]->output_count >= 2)
        {
            outputs[0] = pair[0]->outputs[0];
            outputs[1] = pair[0]->outputs[1];
        }
        for (int side = 0; side < 2; ++side)
            if (outputs[side] != nullptr)
                give_group_signal(outputs[side], sides[side]);
    }
}

// Runs the records in the order the signal flows, so that each reads what was written earlier in
// the same block. The effects not chosen stand still, with their state frozen, until they are
// picked and reset.
bool MultiEffectImp::processChunkCustom(int length)
{
    run(audioIn_, length);
    run(clock_, length);
    run(effects_[selected_][0], length);
    run(effects_[selected_][1], length);
    run(selector_[0], length);
    run(selector_[1], length);
    run(audioOut_, length);
    return true;
}

// The slot module

MultiEffectModuleBase::~MultiEffectModuleBase() = default;

const t_multi_effect_entry* MultiEffectModuleBase::getEffectTable(int& count)
{
    count = multi_effect_count;
    return effect_table;
}

void MultiEffectModuleBase::init(std::istream& /*arguments*/)
{
    usePorts(1, 2, 1, 2);
    imp_ = std::make_unique<MultiEffectImp>();
    // A failed build leaves imp_ null, which staysAsleep, reset and ownParameterChanged test for
    // before they use it.
    if (imp_->initialize(nullptr, nullptr, this, noOpQueue(), static_cast<int>(sampleRate), nullptr, nullptr,
                         4, 1))
        setInnerSynth(imp_.get());
    else
    {
        imp_->destroyModules();
        imp_.reset();
    }

    int count = 0;
    const t_multi_effect_entry* table = getEffectTable(count);
    std::vector<std::string> labels;
    for (int i = 0; i < count; ++i)
        labels.emplace_back(table[i].label);
    std::vector<std::string> divisions;
    const char* const* syncLabels = tempo_sync_labels();
    for (int i = 0; i < static_cast<int>(tempo_sync_factor_count()); ++i)
        divisions.emplace_back(syncLabels[i]);
    onOff_.init(OnOff, 1, "OnOff", "Off", "On", nullptr);
    effect_.initWithLabelVector(Effect, 0, "Effect", labels);
    sync_.initWithLabelVector(Sync, 0, "Sync", divisions);
    static const char* const knobLabels[] = {"Param1", "Param2", "Param3"};
    static const char* const knobTexts[] = {"param 1", "param 2", "param 3"};
    for (int k = 0; k < 3; ++k)
        knobs_[k].init(Knob1 + k, -1.0f, 1.0f, 0.0f, knobLabels[k], 0);
    for (int k = 0; k < 3; ++k)
        knobNames_[k].init(KnobName1 + k, 50, knobTexts[k], "");
    registerParameter(&onOff_, 0);
    registerParameter(&effect_, 0);
    registerParameter(&sync_, 0);
    for (auto& knob : knobs_)
        registerParameter(&knob, 0);
    // The names follow from the chosen effect, so the module writes them itself and they are
    // neither loaded nor saved.
    for (auto& text : knobNames_)
        registerParameter(&text, parameter_not_loaded | parameter_not_saved | parameter_no_set);
    mix_.init(Mix, 0.0f, 1.0f, 1.0f, "Mix", 0);
    registerParameter(&mix_, parameter_not_loaded | parameter_not_saved);
}

void MultiEffectModuleBase::release()
{
    // The inner synth is detached before its modules go, so that the wrapper does not keep
    // pointing at a synth being taken down.
    setInnerSynth(nullptr);
    if (imp_ != nullptr)
        imp_->destroyModules();
    imp_.reset();
    SynthWrapperModule::release();
}

namespace
{
// Below this (-140 dB, under what a 24-bit output resolves) a tail counts as died.
constexpr float died_level = 1e-7f;

// Both scan the whole block without an early exit, so they vectorise: on the silence they watch for, the
// whole block is read anyway. In the ORed bit patterns a zero of either sign leaves only the sign bit.
bool is_silent(const float* samples, int frames)
{
    // A missing buffer sets no bits and so counts as silence.
    uint32_t bits = 0;
    for (int k = 0; samples != nullptr && k < frames; ++k)
    {
        uint32_t sample = 0;
        std::memcpy(&sample, samples + k, sizeof sample);
        bits |= sample;
    }
    return (bits & 0x7fffffffu) == 0;
}

bool is_quiet(const float* samples, int frames)
{
    unsigned loud = 0;
    // The negated comparison makes a NaN count as loud, which keeps the effect awake.
    for (int k = 0; samples != nullptr && k < frames; ++k)
        loud |= !(std::fabs(samples[k]) < died_level);
    return loud == 0;
}
} // namespace

// Asleep or falling asleep: mixed out, the input silent, and the output quiet for longer than the longest
// delay ring, so that no echo still waits in a line.
bool MultiEffectModuleBase::staysAsleep(int frames) const
{
    // Only a mix of exactly 0 will do; the faintest share of the effect keeps it running.
    if (mix_.getValue() != 0.0f || imp_ == nullptr)
        return false;
    if (!is_silent(getInputBuffer(LeftIn), frames) || !is_silent(getInputBuffer(RightIn), frames))
        return false;
    // Once asleep, the flag stands in for the count, which watchTail does not update while the
    // effect sleeps.
    return asleep_ || quietFrames_ > imp_->memoryFrames(imp_->selected());
}

void MultiEffectModuleBase::watchTail(int frames)
{
    const bool quiet =
        is_silent(getInputBuffer(LeftIn), frames) && is_silent(getInputBuffer(RightIn), frames) &&
        is_quiet(getOutputBuffer(LeftOut), frames) && is_quiet(getOutputBuffer(RightOut), frames);
    // Taking the minimum before adding holds the sum at `fresh` or below, so a long silence cannot
    // overflow the count.
    quietFrames_ = quiet ? std::min(quietFrames_, fresh - frames) + frames : 0;
}

// A block is slept through, run or passed straight on. staysAsleep is asked before rest, because
// rest moves the LFOs on, and those of an effect that is awake are moved by running it.
void MultiEffectModuleBase::process(int frames)
{
    if (onOff_.getValue() >= 0.5f)
    {
        // An effect whose LFO only running can move stays awake.
        asleep_ = staysAsleep(frames) && imp_->rest(frames);
        if (asleep_)
        {
            // Nobody hears it; zeros keep a reader's arithmetic plain.
            for (int side = LeftOut; side <= RightOut; ++side)
                if (float* out = getOutputBuffer(side))
                    std::fill(out, out + frames, 0.0f);
            return;
        }
        SynthWrapperModule::process(frames);
        // Comes after the run, because it judges the output just written.
        watchTail(frames);
        return;
    }
    asleep_ = false;
    // Each input passes to the output of its own side.
    for (int side = LeftIn; side <= RightIn; ++side)
    {
        const float* in = getInputBuffer(side);
        float* out = getOutputBuffer(side);
        for (int k = 0; in != nullptr && out != nullptr && k < frames; ++k)
            out[k] = in[k];
    }
}

void MultiEffectModuleBase::reset()
{
    SynthWrapperModule::reset();
    asleep_ = false;
    // The highest value watchTail lets the count reach, so an effect that was just reset counts as
    // long quiet.
    quietFrames_ = fresh;
    if (imp_ == nullptr)
        return;
    // Goes through all the effects and not just the chosen one, so none brings an old tail back
    // when it is picked later.
    for (int index = 0; index < multi_effect_count; ++index)
    {
        reset_record(imp_->effect(index));
        reset_record(first_voice(imp_->effect(index)));
    }
}

// Needs imp_ to exist. The knob's -1 to 1 becomes the 0 to 2 that sendScaledEffectParameter
// expects, so the middle position sends the preset value.
void MultiEffectModuleBase::driveKnob(int knob, int effect)
{
    sendScaledEffectParameter(imp_->effect(effect), imp_->knobId(knob, effect),
                              knobs_[knob].getValue() + 1.0f, imp_->baseValue(knob, effect));
}

// Changes go to the chosen effect alone; the others keep their old settings and receive the
// present knobs and sync when they are picked.
void MultiEffectModuleBase::ownParameterChanged(int id, Parameter* /*parameter*/, bool /*notFromMessage*/)
{
    if (imp_ == nullptr)
        return;
    const int chosen = clamp_index(effect_.getValue());
    const int sync = imp_->syncId(chosen);
    switch (id)
    {
    case Effect:
        imp_->select(chosen);
        for (int knob = 0; knob < 3; ++knob)
            driveKnob(knob, chosen);
        if (sync > 0)
            sendEffectParameter(imp_->effect(chosen), sync, sync_.getValue());
        // Comes after the settings, so that the effect starts from rest with its knobs and sync
        // already in place.
        imp_->resetEffect(chosen);
        quietFrames_ = fresh;
        updateKnobNames();
        break;
    // An effect without sync ignores the change, and the value waits in sync_ for the next effect
    // that has one.
    case Sync:
        if (sync > 0)
            sendEffectParameter(imp_->effect(chosen), sync, sync_.getValue());
        break;
    case Knob1:
    case Knob2:
    case Knob3:
        driveKnob(id - Knob1, chosen);
        break;
    default:
        break;
    }
}

// Sets the three name texts and announces each one. An effect without names returns early, and
// nothing is announced.
void MultiEffectModuleBase::updateKnobNames()
{
    const t_knob_names* names = knob_names_for(clamp_index(effect_.getValue()));
    if (names == nullptr)
        return;
    for (int k = 0; k < 3; ++k)
    {
        knobNames_[k].setText(names->names[k]);
        notifyParameterChanged(&knobNames_[k]);
    }
}
