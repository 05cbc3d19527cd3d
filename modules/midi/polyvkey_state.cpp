#include "modules/midi/polyvkey_state.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "modular/graph/time_saver.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modular/records/report_writer.h"

namespace
{
constexpr float semitone_volts = 0.083333336f;
// Each ring holds this many samples per voice of the creation count.
constexpr int ring_samples_per_voice = 65536;
} // namespace

ZvPolyvkey::ZvPolyvkey(t_module* owner, const PolyvkeyCreation& creation)
    : record(owner), sampleRate(creation.sampleRate), options(creation.options),
      channelIndex(creation.channelIndex), followSynthChannel(creation.followSynthChannel),
      heldChannel(creation.channelIndex), voiceCount(creation.voices), maxVoices(creation.voices),
      slotCount(creation.voices), parameters(creation.bendRange, creation.voices),
      arpeggiator(creation.sampleRate)
{
    keys.init(sampleRate);
    for (int key = 0; key < key_count; ++key)
        keyTable[key] = static_cast<float>(key - 60) * semitone_volts;
    bend.range = creation.bendRange;
    for (int division = 0; division < 3; ++division)
    {
        const int count = voiceCount >> division;
        highAllocators[division] =
            std::make_unique<t_VoiceAllocator<HighNotePriorityVoiceAgeManager>>(count, maxVoices);
        lowAllocators[division] =
            std::make_unique<t_VoiceAllocator<LowNotePriorityVoiceAgeManager>>(count, maxVoices);
        optimalAllocators[division] =
            std::make_unique<t_VoiceAllocator<OptimalVoiceAgeManager>>(count, maxVoices);
    }
    allocator = optimalAllocators[0].get();
    cachedVoiceMode = int_setting(parameters.voiceMode);
    cachedUnisonMode = int_setting(parameters.unisonMode);
    cachedArpActive = int_setting(parameters.arpActive);
    cachedUnisonDelay = parameters.unisonDelay.value();
}

bool ZvPolyvkey::allocateBuffers()
{
    ringLength = maxVoices * ring_samples_per_voice;
    for (auto& ring : rings)
    {
        ring.reset(zeroed_floats_new(static_cast<size_t>(ringLength)));
        if (ring == nullptr)
            return false;
    }
    ringsClean = true;
    privateOutputs.reset(zeroed_floats_new(static_cast<size_t>(maxVoices) * 3 * max_frames));
    if (privateOutputs == nullptr)
        return false;
    recomputeTaps();
    return true;
}

void ZvPolyvkey::registerParameters()
{
    arpeggiator.registerParameters(record);
    parameters.registerIn(record, options.stateVersion);
}

void ZvPolyvkey::takeRouter(MidiRouter* given, uint32_t frame)
{
    router = given;
    if (router != nullptr && followSynthChannel)
        channelIndex = midi_router_listen_slot(router);
    readPosition = 0;
    frameCount = frame;
    notesOff.newBlock();
}

void ZvPolyvkey::setMidiChannel(int channel)
{
    const int index = channel - 1;
    if (index < 0 || index >= midi_slot_count || index == channelIndex)
        return;
    if (router != nullptr)
    {
        midi_router_release_channel(router, heldChannel);
        midi_router_acquire_channel(router, index);
    }
    heldChannel = index;
    channelIndex = index;
}

void ZvPolyvkey::reset()
{
    clearRings();
    writePosition = 0;
    recomputeTaps();
    // A key the tracker holds may have lost its voice to a later one (one voice, or fewer than the keys
    // down): it counts as down all the same, or the next block would take the same key struck again after the
    // reset for one still held, and play nothing.
    bool held = keys.downCount() > 0;
    if (int_setting(parameters.arpActive) != 0)
        held = held || arpeggiator.holdsKeys();
    else if (int_setting(parameters.monoPoly) == 0)
        held = held ||
               std::any_of(std::begin(monoVelocities), std::end(monoVelocities), [](int v) { return v > 0; });
    else
        held = held || allocator->holdsAnyNote();
    if (held)
        releaseAfterReset = true;
    startVoicesOver();
}

// The voices, their order and the bend start over as at creation, so that the notes after a reset find the
// voices a fresh keyboard would give them, whatever played before. The synth has just cleared every signal,
// so no buffer holds a steady voice any more. The master tuning is taken afresh by the next block, as a
// fresh keyboard takes it by its first: a voice at rest then holds the tuning's pitch, which the frames of
// its block before a note struck in it carry to the oscillator, as they do in a fresh instance.
void ZvPolyvkey::startVoicesOver()
{
    allocator->setPolyphony(slotCount);
    for (PolyvkeyVoice& voice : voices)
        voice = PolyvkeyVoice{};
    bend.current = bend.target = bend.step = 0.0f;
    bend.countdown = 0;
    cachedOffset = 0.0f;
}

void ZvPolyvkey::parameterChanged(int id, int reason)
{
    switch (id)
    {
    case polyvkey_tuning_fine:
        showFrequency();
        break;
    case polyvkey_arp_latch:
        if (!arpeggiator.latchOn())
            arpeggiator.clearLatchRelease();
        break;
    case polyvkey_bend_range:
        if (reason == parameter_messaged)
            bend.range = float_setting(parameters.bendRange);
        break;
    case polyvkey_voice_count:
        if (reason == parameter_messaged)
            takeVoiceCount();
        break;
    case polyvkey_alt_unison_on:
    case polyvkey_alt_unison_mode:
        parameters.unisonMode.setMidiValue(
            int_setting(parameters.altUnisonOn) > 0 ? int_setting(parameters.altUnisonMode) + 1 : 0);
        break;
    default:
        break;
    }
}

int ZvPolyvkey::load(std::istream& in)
{
    const int result = module_default_load(record, in);
    if (record->loaded_version <= 1 && record->state_version >= 2)
        convertVersion1Tuning();
    return result;
}

void ZvPolyvkey::reportParameter(int id)
{
    if (record->exported && record->sink != nullptr)
        record->sink->writeFromModule(record, id);
}
