// Voice allocation for the polyphonic keyboards: which voice a new note gets, which voice is stolen when
// every voice is busy, and which voice a note-off belongs to. `t_VoiceAllocator<Manager>` keeps a 128-entry
// note map and leaves the choice of a voice to its voice-age manager: `OptimalVoiceAgeManager` reuses the
// least recently started voice, `LowNotePriorityVoiceAgeManager` steals the highest note and
// `HighNotePriorityVoiceAgeManager` the lowest. A released voice stays with its note until another note takes
// it, so a note struck again sounds on the voice it had. Records are allocated once at construction; every
// operation is safe on the audio thread. Notes outside 0..127 have no voice.
#pragma once

#include <cstdint>
#include <memory>

class VoiceAllocator
{
public:
    // The voice given to the note.
    virtual int32_t noteOn(int32_t note) = 0;
    // As noteOn, but the note does not keep avoidVoice (normally the voice it sounds on now).
    virtual int32_t noteOnWithVoice(int32_t note, int32_t avoidVoice) = 0;
    // The note's voice (which it keeps while releasing), or -1.
    virtual int32_t noteOff(int32_t note) = 0;
    // Releases every voice; notes keep their voices.
    virtual void reset() = 0;
    // Forgets every note and restarts with the given number of voices; a count outside 1..maxVoices only
    // forgets the notes.
    virtual void setPolyphony(int32_t voices) = 0;
    virtual int32_t voiceForNote(int32_t note) const = 0;
    virtual bool isNoteHeld(int32_t note) const = 0;
    // Whether any of the 128 notes is held.
    bool holdsAnyNote() const;

protected:
    // Owners destroy an allocator through its concrete type.
    ~VoiceAllocator() = default;
};

struct VoiceAgeRecord
{
    int32_t voice;
    int32_t note;
    uint8_t held;
    VoiceAgeRecord* older;
    VoiceAgeRecord* newer;
};

// Hands out the voice started longest ago, whether or not it has been released.
class OptimalVoiceAgeManager
{
public:
    // Clamps as t_VoiceAllocator's constructor does.
    OptimalVoiceAgeManager(int32_t voices, int32_t maxVoices);
    virtual ~OptimalVoiceAgeManager() = default;

    VoiceAgeRecord* findVoiceForNote(int32_t avoidVoice);
    void activateVoice(VoiceAgeRecord* record);
    void releaseAllVoices();
    void setNumberOfVoices(int32_t voices);

    const VoiceAgeRecord& record(int32_t voice) const { return records[voice]; }
    int32_t maximumVoices() const { return maxVoices; }

private:
    std::unique_ptr<VoiceAgeRecord[]> records;
    VoiceAgeRecord* newest = nullptr;
    VoiceAgeRecord* oldest = nullptr;
    int32_t maxVoices;
};

// Low notes keep their voices: a free voice with the highest old note is reused first, and when every voice
// is held the highest note is stolen.
class LowNotePriorityVoiceAgeManager
{
public:
    LowNotePriorityVoiceAgeManager(int32_t voices, int32_t maxVoices);
    virtual ~LowNotePriorityVoiceAgeManager() = default;

    VoiceAgeRecord* findVoiceForNote(int32_t avoidVoice);
    void activateVoice(VoiceAgeRecord* record);
    void releaseAllVoices();
    void setNumberOfVoices(int32_t voices);

    const VoiceAgeRecord& record(int32_t voice) const { return records[voice]; }
    int32_t maximumVoices() const { return maxVoices; }

protected:
    // The voice a note goes to, preferring free voices; `better` (a, b) says a voice with note a beats one
    // with note b.
    template <class Better> VoiceAgeRecord* pickVoice(Better better);

    std::unique_ptr<VoiceAgeRecord[]> records;
    int32_t voices;
    int32_t maxVoices;
};

// High notes keep their voices: never-used voices go first, and when every voice is held the lowest note is
// stolen.
class HighNotePriorityVoiceAgeManager : public LowNotePriorityVoiceAgeManager
{
public:
    using LowNotePriorityVoiceAgeManager::LowNotePriorityVoiceAgeManager;

    VoiceAgeRecord* findVoiceForNote(int32_t avoidVoice);
};

template <class Manager> class t_VoiceAllocator : public VoiceAllocator
{
public:
    // voices is kept within 1..maxVoices and maxVoices at 1 or more.
    t_VoiceAllocator(int32_t voices, int32_t maxVoices);

    int32_t noteOn(int32_t note) override;
    int32_t noteOnWithVoice(int32_t note, int32_t avoidVoice) override;
    int32_t noteOff(int32_t note) override;
    void reset() override;
    void setPolyphony(int32_t voices) override;
    int32_t voiceForNote(int32_t note) const override;
    bool isNoteHeld(int32_t note) const override;
    // Lets owners delete any allocator of the family, derived ones included, through this type.
    virtual ~t_VoiceAllocator() = default;

    const Manager& voiceManager() const { return manager; }

protected:
    static constexpr int32_t note_count = 128;
    static bool isValidNote(int32_t note) { return note >= 0 && note < note_count; }
    int32_t giveVoice(int32_t note, VoiceAgeRecord* record);
    void clearNoteMap();

    Manager manager;
    VoiceAgeRecord* noteMap[note_count];
};

// The three policies, instantiated in voice_allocator.cpp.
extern template class t_VoiceAllocator<OptimalVoiceAgeManager>;
extern template class t_VoiceAllocator<LowNotePriorityVoiceAgeManager>;
extern template class t_VoiceAllocator<HighNotePriorityVoiceAgeManager>;
