// What stands behind the record header of a `zv_polyvkey` module: the keyboard object with its parameters,
// key trackers, arpeggiator, the nine voice allocators (three note priorities at P, P/2 and P/4 voices), the
// 32 voice records, the pitch-bend ramp and the unison delay lines. The record slots in polyvkey.cpp forward
// to it. The block is cut into stages, each in its own file: polyvkey_block.cpp reads the channel and gives
// keys their voices, polyvkey_voices.cpp renders the voices with bend and unison, polyvkey_tuning.cpp holds
// the master tuning. Everything is allocated at creation; processing allocates nothing and takes no lock.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <memory>

#include "modular/midi/midi_router.h"
#include "modular/records/zeroed_block.h"
#include "modules/midi/all_notes_off_order.h"
#include "modules/midi/arpeggiator.h"
#include "modules/midi/key_tracker.h"
#include "modules/midi/polyvkey.h"
#include "modules/midi/polyvkey_parameters.h"
#include "modules/midi/voice_allocator.h"

struct t_module;
struct t_poly_time_saver;

struct PolyvkeyCreation
{
    float sampleRate;
    float bendRange;
    int channelIndex; // 0..16
    bool followSynthChannel;
    int voices; // 1..32
    PolyvkeyOptions options;
};

struct PolyvkeyVoice
{
    float gate = 0.0f;
    float pitch = 0.0f;
    float velocity = 0.0f;
    float previousGate = 0.0f;
    int gap = 0; // samples left with the gate held at 0
    bool idle = false;
    int idleStart = 0; // frames up to here already hold the voice's steady values
    bool hasEvents = false;
    bool openInBlock = false; // the gate is open at the frame the block has been played to
};

// One key given to a voice in this block; the frame counts from the block start.
struct VoiceEntry
{
    int frame;
    int key;
    int velocity;
    int voice;
};

struct PitchBendRamp
{
    float range = 0.0f;
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0;
};

class ZvPolyvkey
{
public:
    // The voice arrays are this size: a creation line asking for more voices is refused.
    static constexpr int max_voices = 32;
    static constexpr int max_frames = 1024;
    static constexpr int max_entries = 1024;
    static constexpr int key_count = 128;
    static constexpr int ring_region = 131072;
    static constexpr int ring_mask = ring_region - 1;
    static constexpr int bend_ramp_length = 800;

    ZvPolyvkey(t_module* record, const PolyvkeyCreation& creation);
    ZvPolyvkey(const ZvPolyvkey&) = delete;
    ZvPolyvkey& operator=(const ZvPolyvkey&) = delete;

    // The delay lines and fallback buffers; false when the memory cannot be had.
    bool allocateBuffers();
    // The arpeggiator's parameters first, then the keyboard's.
    void registerParameters();

    void process(int frames);
    void reset();
    void parameterChanged(int id, int reason);
    int load(std::istream& in);
    void takeRouter(MidiRouter* router, uint32_t frame);
    void takeTimeSaver(t_poly_time_saver* block) { timeSaver = block; }
    int midiChannel() const { return channelIndex + 1; }
    void setMidiChannel(int channel);

private:
    void startVoicesOver();
    // polyvkey_block.cpp
    void runBlock(const MidiChannelState& state, int n);
    void finishBlock(int n);
    void takeArpeggiatorSwitch();
    void takeUnisonChange(int n);
    bool releaseRequested() const;
    void releaseAll();
    void closeGates();
    void clearEntries();
    void markOpenVoices();
    void playUntilNotesOff(int frame, int n);
    void forgetKeys();
    void assignPolyphonic(const MidiNote* keys, int count, uint32_t windowStart, int n);
    void assignMonophonic(const MidiNote* keys, int count, uint32_t windowStart, int n);
    int selectMonoKey();
    bool addEntry(int frame, int key, int velocity, int voice);
    void markVoice(int voice);
    void clearMonoKeys();
    void chooseAllocator();
    VoiceAllocator* allocatorFor(int unisonMode, int voiceMode) const;
    void applyVoiceCountRule();
    void takeVoiceCount();
    int slotsFor(int unisonMode) const;
    void setSlotCount(int slots);
    void reportParameter(int id);

    // polyvkey_voices.cpp
    void refreshOutputs();
    void runVoiceStage(int n, int bendValue);
    void playVoiceWithEvents(int voice, int n);
    void startNote(int voice, const VoiceEntry& entry);
    void holdVoice(int voice, int n);
    void writeVoice(int voice, int from, int to, float gate);
    void applyBend(int bendValue, int n);
    void playUnison(int n);
    void copyUnisonVoice(int target, int source, int tap, float detune, int n);
    void recomputeTaps();
    void clearRings();
    void zeroGates(int from, int to, int frames);
    void writeRest(int n);
    // At `frame` of the sub-block being processed.
    void wakeVoice(int voice, int frame);

    // polyvkey_tuning.cpp
    float masterOffset() const;
    void retune(float offset);
    float notePitch(int key, float startOffset);
    void showFrequency();
    void convertVersion1Tuning();

    t_module* record;
    float sampleRate;
    PolyvkeyOptions options;
    uint32_t frameCount = 0;
    MidiRouter* router = nullptr;
    int channelIndex;
    bool followSynthChannel;
    // The channel state this keyboard holds a reference on: the creation channel, which the synth acquires
    // for it, or the last one set. Following the synth's selection borrows the router's own reference.
    int heldChannel;
    int readPosition = 0;
    t_poly_time_saver* timeSaver = nullptr;

    int voiceCount;
    int maxVoices;
    // The longest block written so far: a connected output holds the graph's block, which may be shorter
    // than max_frames.
    int framesWritten = 0;
    int slotCount;

    PolyvkeyParameters parameters;
    KeyTracker keys;
    Arpeggiator arpeggiator;

    std::unique_ptr<t_VoiceAllocator<HighNotePriorityVoiceAgeManager>> highAllocators[3];
    std::unique_ptr<t_VoiceAllocator<LowNotePriorityVoiceAgeManager>> lowAllocators[3];
    std::unique_ptr<t_VoiceAllocator<OptimalVoiceAgeManager>> optimalAllocators[3];
    VoiceAllocator* allocator = nullptr;

    int cachedMonoPoly = 1;
    int cachedVoiceMode;
    int cachedUnisonMode;
    int cachedArpActive;
    float cachedOffset = 0.0f;
    float cachedUnisonDelay;
    bool changed = false;
    AllNotesOffOrder notesOff;
    // A reset found keys held: the next block forgets them before it reads its notes and closes the gates.
    bool releaseAfterReset = false;

    int monoVelocities[key_count] = {};
    int monoSequence[key_count] = {};
    int sequenceCounter = 0;
    int monoKey = -1;

    PolyvkeyVoice voices[max_voices];
    VoiceEntry entries[max_entries];
    int entryCount = 0;
    PitchBendRamp bend;

    // The unison rings come zeroed and stay untouched (no resident pages) until unison plays;
    // `ringsClean` says nothing has been written since they were made or cleared.
    std::unique_ptr<float[], ZeroedBlockFree> rings[3]; // gate, pitch, velocity
    bool ringsClean = true;
    int ringLength = 0;
    int writePosition = 0;
    int taps[3] = {};

    float keyTable[key_count];
    // Per voice its gate, pitch and velocity buffers for this block: the port's own, or a private one
    // when the output is not connected, so that steady voices and unison never share a scratch buffer.
    float* outputs[max_voices][3] = {};
    // The version of the record's port-buffer table `outputs` were looked up in.
    uint32_t resolvedTableVersion = 0;
    bool outputsResolved = false;
    std::unique_ptr<float[], ZeroedBlockFree> privateOutputs; // zeroed, resident only once used
};
