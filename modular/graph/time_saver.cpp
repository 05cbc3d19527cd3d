/*
 * Decides when groups of modules may stop running, by keeping a countdown and an awake flag per
 * group. Wakes climb from a voice group through its block to the linked monophonic group, while
 * the analyzer smooths its input signals, spends the countdown on quiet samples and puts the group
 * to sleep when none is left. The block's active_count has to match the awake flags of its groups,
 * because the monophonic group is not analyzed until it reaches 0. Initialise both sides before
 * linking them, since initialising clears the links. A separate wake list holds records that may
 * need a reset after sleeping.
 */
#include "modular/graph/time_saver.h"

#include "modular/records/ports.h"
#include "modular/records/wake_slot.h"
#include "modular/registry/type_registration.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

void time_saver_init(t_time_saver* group, int delay, float threshold)
{
    if (group == nullptr)
        return;
    *group = t_time_saver{delay, threshold, 0, false, nullptr, 0.0f, nullptr};
}

void poly_time_saver_init(t_poly_time_saver* block, int delay, float threshold)
{
    if (block == nullptr)
        return;
    for (t_time_saver& group : block->groups)
    {
        time_saver_init(&group, delay, threshold);
        group.owner = block;
    }
    block->active_count = 0;
    block->group_count = time_saver_group_count;
    block->delay = delay;
    block->threshold = threshold;
    block->link = nullptr;
}

void time_saver_link(t_time_saver* mono, t_poly_time_saver* block)
{
    // Either side may be null: a monophonic group without a block waits for no voices, and a block
    // without one ends the climb of a wake at itself.
    if (mono != nullptr)
        mono->link = block;
    if (block != nullptr)
        block->link = mono;
}

// The delay plus the frames of the sub-block before the wake, held within the int range.
static int countdown_from(int delay, int frame)
{
    const int before = std::clamp(frame, 0, time_saver_clear_frames);
    // The limit is tested before adding so the sum cannot overflow. A delay of 2000 and a wake at
    // frame 300 give 2300.
    return delay > INT_MAX - before ? INT_MAX : delay + before;
}

// The waking rule. A keyboard's wake at `frame` grants the frames before it and never takes back a grant
// made earlier in the sub-block; a loud sample (`granted` false) reloads the plain delay from itself on.
static void wake_group(t_time_saver* group, int frame, bool granted)
{
    // A loop in place of recursion: each step climbs from a voice group to the monophonic group above it.
    while (group != nullptr)
    {
        // This runs before the awake test so that an awake group is refreshed too. With a delay of
        // 2000, wakes at frames 300 and then 100 leave 2300, not 2100; a loud sample sets 2000
        // whatever was left.
        group->countdown =
            granted ? std::max(group->countdown, countdown_from(group->delay, frame)) : group->delay;
        // A group already awake has been counted in its block, so going on would count it twice.
        if (group->awake)
            return;
        group->awake = true;
        t_poly_time_saver* block = group->owner;
        if (block == nullptr)
            return;
        block->active_count = std::min(block->active_count + 1, block->group_count);
        group = block->link;
    }
}

void time_saver_wake(t_time_saver* group, int frame)
{
    wake_group(group, frame, true);
}

void time_saver_sleep(t_time_saver* group)
{
    if (group == nullptr)
        return;
    // Expects an awake group: the count drops on each call while it is above 0, so the callers
    // here test the flag first.
    group->awake = false;
    if (group->owner != nullptr && group->owner->active_count > 0)
        --group->owner->active_count;
}

t_time_saver* poly_time_saver_group(t_poly_time_saver* block, int voice)
{
    if (block == nullptr || voice < 0 || voice >= std::min(block->group_count, time_saver_group_count))
        return nullptr;
    return &block->groups[voice];
}

void poly_time_saver_wake_voice(t_poly_time_saver* block, int voice, int frame)
{
    time_saver_wake(poly_time_saver_group(block, voice), frame);
}

int time_saver_delay_samples(double seconds, double sample_rate)
{
    const double samples = seconds * sample_rate;
    if (std::isnan(samples))
        return 0;
    // Clamped before the cast, because converting a double outside the int range is undefined.
    // Half a second at 44100 gives 22050.
    return static_cast<int>(std::clamp(samples, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

static int usable_delay(int samples)
{
    return samples > 0 ? samples : time_saver_mono_delay;
}

void time_saver_set_delay(t_time_saver* group, int samples)
{
    if (group != nullptr)
        group->delay = usable_delay(samples);
}

void poly_time_saver_set_delay(t_poly_time_saver* block, int samples)
{
    if (block == nullptr)
        return;
    block->delay = samples;
    for (t_time_saver& group : block->groups)
        group.delay = usable_delay(samples);
}

void poly_time_saver_set_threshold(t_poly_time_saver* block, float threshold)
{
    if (block == nullptr)
        return;
    block->threshold = threshold;
    for (t_time_saver& group : block->groups)
        group.threshold = threshold;
}

void time_saver_reset(t_time_saver* group)
{
    if (group == nullptr)
        return;
    group->countdown = 0;
    // Only awake groups go through the sleep call, which keeps the block's count in step when a
    // whole block is reset.
    if (group->awake)
        time_saver_sleep(group);
}

void poly_time_saver_reset(t_poly_time_saver* block)
{
    if (block == nullptr)
        return;
    for (t_time_saver& group : block->groups)
        time_saver_reset(&group);
}

// Keeps the follower out of the denormal range, and lets it recover from a non-finite input, which would
// otherwise hold it loud for ever.
static float settled_level(float level)
{
    return std::isfinite(level) && std::fabs(level) >= 1e-30f ? level : 0.0f;
}

// One quiet or loud step per sample; answers true at the first loud sample, which ends the scan. Quiet
// samples count down only where `counts` (the first input), so that a frame counts once.
static bool scan_input(t_time_saver* group, const float* samples, int frames, bool counts)
{
    for (int i = 0; i < frames; ++i)
    {
        // A one-pole follower: after a level of 1.0, silence takes about 225 samples to bring it
        // below a threshold of 0.00001, and only then does the countdown start to fall.
        group->level = settled_level(0.05f * samples[i] + 0.95f * group->level);
        if (static_cast<double>(group->threshold) > std::fabs(static_cast<double>(group->level)))
        {
            // Further inputs still move the shared level and can still turn out loud; they just
            // spend no countdown.
            if (!counts)
                continue;
            // Sleep comes on the quiet sample after the countdown reaches 0, so a countdown of 2
            // sleeps on the third. The scan then continues, and a later loud sample can wake the
            // group again.
            if (group->countdown > 0)
                --group->countdown;
            else if (group->awake)
                time_saver_sleep(group);
            continue;
        }
        wake_group(group, 0, false);
        return true;
    }
    return false;
}

static void clear_inputs(const t_module* analyzer)
{
    // Ports are numbered from 1. The whole buffer length is cleared, not just the frames of this
    // sub-block.
    for (int k = 1; k <= analyzer->input_count; ++k)
        if (float* samples = module_get_input_buffer(analyzer, k))
            std::memset(samples, 0, sizeof(float) * time_saver_clear_frames);
}

void time_saver_analyze(t_time_saver* group, const t_module* analyzer, int frames)
{
    if (group == nullptr || !group->awake || analyzer == nullptr || analyzer->input_count <= 0)
        return;
    // While a voice is awake, the monophonic group keeps both its countdown and its level
    // unchanged.
    if (group->link != nullptr && group->link->active_count != 0)
        return;
    const int count = std::min(frames, time_saver_clear_frames);
    bool counted = false;
    for (int k = 1; k <= analyzer->input_count; ++k)
    {
        const float* samples = module_get_input_buffer(analyzer, k);
        if (samples == nullptr)
            continue;
        if (scan_input(group, samples, count, !counted))
            break;
        // Set only after an input was really scanned, so when the first port has no buffer the
        // next one does the counting.
        counted = true;
    }
    // Tested after all inputs, since a later one may have woken the group again. A sleeping group
    // returns at the top, so the clearing happens once, in the sub-block where it falls asleep.
    if (!group->awake)
        clear_inputs(analyzer);
}

void install_time_saver_analyzer_creator(ModuleCreator creator)
{
    install_module_creator(time_saver_analyzer_type_name, creator);
}

ModuleCreator installed_time_saver_analyzer_creator()
{
    return installed_module_creator(time_saver_analyzer_type_name);
}

TimeSaverWakeList::TimeSaverWakeList()
{
    records_.reserve(time_saver_wake_list_room);
}

void TimeSaverWakeList::push(t_module* record)
{
    // Refusing at full capacity keeps push_back from reallocating.
    if (records_.size() >= records_.capacity())
        return;
    if (std::find(records_.begin(), records_.end(), record) == records_.end())
        records_.push_back(record);
}

void TimeSaverWakeList::add(t_module* record)
{
    if (record == nullptr || record->time_saver_group == nullptr || record->process_idle != nullptr)
        return;
    push(record);
    for (t_voice_node* node = record->voices; node != nullptr; node = node->next)
        push(node->voice);
}

static bool needs_reset(const t_module* record)
{
    // Checked again here because the group may have woken since the record was added, and because
    // voices are listed without these tests.
    return record != nullptr && record->time_saver_group != nullptr && !record->time_saver_group->awake &&
           record->process_idle == nullptr;
}

void TimeSaverWakeList::resetOne()
{
    // Takes the newest record first. Those needing no reset are dropped at no cost to the one
    // reset allowed per call.
    while (!records_.empty())
    {
        t_module* record = records_.back();
        records_.pop_back();
        if (!needs_reset(record))
            continue;
        t_wake_slot wake = nullptr;
        // The record's own wake is used only when the capability answers 1 and fills the pointer;
        // otherwise the plain reset runs, if there is one.
        if (record->get_capability != nullptr && record->get_capability(record, wake_slot, &wake) == 1 &&
            wake != nullptr)
            wake(record);
        else if (record->reset != nullptr)
            record->reset(record);
        return;
    }
}
