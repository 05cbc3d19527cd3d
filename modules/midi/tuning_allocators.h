// Two further voice allocators. `ITVoiceAllocator` hands out voices exactly as
// t_VoiceAllocator<OptimalVoiceAgeManager> does and, on request, computes a just-intonation correction for
// every sounding voice: each sounding note is tuned against the sounding note whose interval is most
// consonant (lowest cost, lower notes first), corrections add up along these references, and optionally the
// whole chord moves so that its lowest note stays tempered. `AllInOneVoiceAllocator` combines four
// choices of voice (highest note, lowest note, oldest, newest) with three same-note modes in one class.
// Both allocate only at construction or configuration.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/midi/voice_allocator.h"

struct TuningPairRecord
{
    uint8_t active = 0;
    int32_t note = 0;
    float offset = 0.0f; // octaves, that is volts of a 1 V per octave pitch
    uint8_t linked = 0;
    uint8_t isRoot = 0;
    TuningPairRecord* reference = nullptr;
};

// One row of the interval table, by semitones 0..48: lower costs are preferred, the deviation (octaves) is
// what a just interval of that size differs from the tempered one, for the upper note.
struct JustInterval
{
    int32_t cost;
    float deviation;
};

constexpr int just_interval_rows = 49;
extern const JustInterval justIntervalTable[just_interval_rows];

class ITVoiceAllocator : private t_VoiceAllocator<OptimalVoiceAgeManager>
{
    using Base = t_VoiceAllocator<OptimalVoiceAgeManager>;

public:
    // Words of a retune entry: word 0 says it is filled, word 5 + i holds voice i's correction as a float.
    static constexpr int first_correction_word = 5;

    ITVoiceAllocator(int32_t voices, int32_t maxVoices);
    virtual ~ITVoiceAllocator() = default;

    int32_t noteOn(int32_t note) override;
    int32_t noteOff(int32_t note) override;
    using Base::isNoteHeld;
    using Base::noteOnWithVoice;
    using Base::reset;
    using Base::setPolyphony;
    using Base::voiceForNote;

    // Recomputes every voice's correction; with `out`, writes 1 into word 0 and voice i's correction (with
    // the shift of the lowest note) into word 5 + i as a float. Nothing at all without a pair table.
    void relinkVoices(uint32_t* out);

    int32_t pairVoices;
    int32_t pairMaxVoices;
    std::unique_ptr<TuningPairRecord[]> pairs;
    uint8_t temperedLowest = 0;
    int32_t lowestVoice = 0;

private:
    void chooseReference(TuningPairRecord& p);
    void computeOffset(TuningPairRecord& record, int depth);
};

class AllInOneVoiceAllocator : public VoiceAllocator
{
public:
    enum Policy : int32_t
    {
        highest_note = 0,
        lowest_note = 1,
        oldest_stamp = 2,
        newest_stamp = 3,
    };
    enum SameNoteMode : int32_t
    {
        no_same_note_rule = 0,
        reuse_same_note = 1,
        avoid_same_note = 2,
    };
    // Beyond any keyboard's voices; a larger capacity is cut to it.
    static constexpr int32_t max_capacity = 1024;

    struct Record
    {
        uint8_t held = 0;
        int32_t note = -1;
        uint32_t stamp = 0;
    };

    AllInOneVoiceAllocator() = default;
    virtual ~AllInOneVoiceAllocator() = default;

    // Capacity is kept within 1..max_capacity and voices within 1..capacity.
    void configure(int32_t voices, int32_t capacity, int32_t policy, int32_t sameNoteMode);

    int32_t noteOn(int32_t note) override;
    int32_t noteOnWithVoice(int32_t note, int32_t avoidVoice) override;
    int32_t noteOff(int32_t note) override;
    void reset() override;
    void setPolyphony(int32_t voices) override;
    int32_t voiceForNote(int32_t note) const override;
    bool isNoteHeld(int32_t note) const override;

    int32_t capacity = 0;
    int32_t voices = 0;
    int32_t heldCount = 0;
    int32_t sameNoteMode = 0;
    int32_t policy = 0;
    uint32_t stampCounter = 1;
    std::unique_ptr<Record[]> records;

private:
    int32_t select(bool held) const;
    int32_t nextFree(int32_t from, int32_t skip, int32_t note, bool differentNote) const;
    int32_t chooseFree(int32_t note, int32_t avoidVoice);
    int32_t give(int32_t voice, int32_t note);
};
