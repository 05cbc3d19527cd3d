// CPU time savers: groups that let a synth stop running modules whose sound has died away. A record whose
// group sleeps runs its process_idle slot, or nothing, in place of process. A synth has one monophonic
// group for the modules outside the voices and one polyphonic block holding a group per voice; MIDI modules
// wake a voice's group when they start a note there, the analyzer rule puts a group to sleep once its
// watched outputs stay quiet, and the monophonic group sleeps only while every voice group sleeps. Groups
// are used only by the thread that holds their synth, so nothing here locks, and nothing allocates after
// set-up.
#pragma once

#include "modular/records/module.h"

#include <vector>

struct t_poly_time_saver;

constexpr int time_saver_group_count = 128;
constexpr int time_saver_mono_delay = 4000;
constexpr int time_saver_poly_delay = 2000;
constexpr float time_saver_threshold = 0.00001f;
constexpr int time_saver_wake_list_room = 12800;
// The longest sub-block a synth hands its modules, and the length of every pooled signal.
constexpr int time_saver_clear_frames = 1024;

struct t_time_saver
{
    int delay; // quiet samples before the group sleeps
    float threshold;
    int countdown; // quiet samples left; reloaded with the delay on every wake and every loud sample
    bool awake;
    t_poly_time_saver* owner; // the block holding a voice group; null for the monophonic group
    float level;              // the analyzer's smoothed signal
    t_poly_time_saver* link;  // for the monophonic group, the voice block it waits for
};

// Not to be copied: its groups point back at it.
struct t_poly_time_saver
{
    t_time_saver groups[time_saver_group_count]; // group v belongs to voice v, the prototype being voice 0
    int active_count;                            // awake groups, 0..group_count
    int group_count;
    int delay;
    float threshold;
    t_time_saver* link; // the synth's monophonic group
};

// Asleep, countdown 0, level 0, no owner and no link.
void time_saver_init(t_time_saver* group, int delay, float threshold);
// Every group asleep with the block's delay and threshold and the block as owner; no awake group.
void poly_time_saver_init(t_poly_time_saver* block, int delay, float threshold);
// Links the monophonic group and the voice block to each other.
void time_saver_link(t_time_saver* mono, t_poly_time_saver* block);

// Reloads the countdown; a sleeping group wakes, counts itself into its block and wakes the monophonic
// group above it the same way. A wake at `frame` of the running sub-block also grants the frames before it,
// which the analyzer of that sub-block scans as quiet: the group keeps its whole delay from the wake on,
// whatever the sub-block's length and wherever in it the wake comes.
void time_saver_wake(t_time_saver* group, int frame = 0);
void time_saver_sleep(t_time_saver* group);
// What a polyphonic keyboard calls when it starts or plays voice v at `frame` of the sub-block it is
// processing; a voice without a group does nothing.
void poly_time_saver_wake_voice(t_poly_time_saver* block, int voice, int frame = 0);
// The group of voice v, or null beyond the block's groups.
t_time_saver* poly_time_saver_group(t_poly_time_saver* block, int voice);

// Seconds at a sample rate as whole samples, truncated; 0 when the product is not a number, and held within
// the int range.
int time_saver_delay_samples(double seconds, double sample_rate);
// A delay that is not positive gives time_saver_mono_delay.
void time_saver_set_delay(t_time_saver* group, int samples);
// The block keeps the delay as given; its groups get time_saver_mono_delay in place of one not positive.
void poly_time_saver_set_delay(t_poly_time_saver* block, int samples);
void poly_time_saver_set_threshold(t_poly_time_saver* block, float threshold);
// After a synth reset: countdown 0 and asleep, for one group or for every group of a block.
void time_saver_reset(t_time_saver* group);
void poly_time_saver_reset(t_poly_time_saver* block);

// The analyzer rule for one sub-block: scans the record's inputs while the group is awake (a monophonic
// group whose voice block has an awake group is left alone), lets the group sleep after `delay` quiet
// frames, and clears the inputs once it sleeps so that readers of the silent modules read silence. Each
// frame counts once however many inputs are watched: a pair of quiet inputs would otherwise spend the
// delay twice as fast, and a voice woken near a sub-block's end would sleep before its note is heard.
void time_saver_analyze(t_time_saver* group, const t_module* analyzer, int frames);

// The analyzer module type stands with a family above the engine, and the engine does not link it: the
// family names its creator under this type name (modular/registry/type_registration.h), and the program's top
// layer installs it once at start-up, before any synth is built. A synth without one adds no analyzers. Not
// safe while another thread builds a synth. Like time_saver_analyze, an analyzer does nothing while the group
// it watches sleeps, and the synth passes over it then.
constexpr const char time_saver_analyzer_type_name[] = "cpu_time_saver_analyzer";
using ModuleCreator = t_module* (*)(const char* line);
void install_time_saver_analyzer_creator(ModuleCreator creator);
ModuleCreator installed_time_saver_analyzer_creator();

// Runs one record for a sub-block: process unless time saving is on and its group sleeps; otherwise
// process_idle when it has a group and time saving is on; otherwise nothing.
inline void time_saver_run_module(t_module* record, int frames, bool time_saving)
{
    t_time_saver* group = record->time_saver_group;
    const bool runs = !time_saving || group == nullptr || group->awake;
    if (runs && record->process != nullptr)
        record->process(record, frames);
    else if (time_saving && group != nullptr && record->process_idle != nullptr)
        record->process_idle(record, frames);
}

// The records that took a parameter change while their group may sleep and that have no idle slot: they
// get one reset before they next run, one record per block. Room for time_saver_wake_list_room records is
// reserved once; records beyond it are not kept, so adding never allocates.
class TimeSaverWakeList
{
public:
    TimeSaverWakeList();

    // The record and every voice of it, each unless already listed, when the record has a group and no
    // process_idle slot.
    void add(t_module* record);
    // Drops records from the end that need no reset; resets the first sleeping one (through its own wake
    // when it offers one, modular/records/wake_slot.h), drops it and stops.
    void resetOne();
    void clear() { records_.clear(); }
    size_t size() const { return records_.size(); }

private:
    void push(t_module* record);

    std::vector<t_module*> records_;
};
