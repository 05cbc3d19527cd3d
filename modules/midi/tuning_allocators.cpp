/*
 * Hands out voices in two ways, one of which also works out tuning corrections. `ITVoiceAllocator`
 * lets its base pick the voice and mirrors note and active state into a pair table; `relinkVoices`
 * then links the active notes to references, adds up deviations along the links and writes the
 * results out. `AllInOneVoiceAllocator` keeps its own records: `heldCount` decides whether a note
 * takes a free voice or steals a held one, and one counter stamps both note-on and note-off to
 * give the ages. Until `configure` or `setPolyphony` has made the records, its note calls return
 * -1 or false.
 */
#include "modules/midi/tuning_allocators.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
// How far the just intervals lie from the tempered ones, in octaves, for the upper note.
constexpr float whole_tone = 0.0032583333f;   // 9/8: +3.91 cents
// Cents divided by 1200 give octaves: 13.69 / 1200 = 0.0114083. A negative value brings the upper
// note down towards the lower one.
constexpr float major_third = -0.0114083327f; // 5/4: -13.69 cents
constexpr float fourth = -0.0016291667f;      // 4/3: -1.955 cents
constexpr float fifth = 0.0016291667f;        // 3/2: +1.955 cents
constexpr float minor_sixth = 0.0114083327f;  // 8/5: +13.69 cents
// Larger than the scores of keyboard notes, so the first candidate in `chooseReference` replaces
// it.
constexpr int32_t no_score = INT32_MAX;
} // namespace

// Costs share a scale with note numbers, because the score is the lower note plus the cost: a
// fifth above 60 scores 60 + 19 = 79, a major third 60 + 28 = 88. Rows from 100000 up can still be
// chosen, but lose to the cheap intervals at keyboard notes.
const JustInterval justIntervalTable[just_interval_rows] = {
    {0, 0.0f},             // 0
    {100000, 0.0f},        // 1
    {38, whole_tone},      // 2
    {100000, 0.0f},        // 3
    {28, major_third},     // 4
    {24, fourth},          // 5
    {100000, 0.0f},        // 6
    {19, fifth},           // 7
    {36, minor_sixth},     // 8
    {100000, 0.0f},        // 9
    {100000, 0.0f},        // 10
    {100000, 0.0f},        // 11
    {12, 0.0f},            // 12
    {100000, 0.0f},        // 13
    {38, whole_tone},      // 14
    {100000, 0.0f},        // 15
    {28, major_third},     // 16
    {36, fourth},          // 17
    {100000, 0.0f},        // 18
    {31, fifth},           // 19
    {48, minor_sixth},     // 20
    {100000, 0.0f},        // 21
    {100000, 0.0f},        // 22
    {100000, 0.0f},        // 23
    {24, 0.0f},            // 24
    {100000, 0.0f},        // 25
    {38, whole_tone},      // 26
    {100000, 0.0f},        // 27
    {28, major_third},     // 28
    {48, fourth},          // 29
    {100000, 0.0f},        // 30
    {31, fifth},           // 31
    {100002, minor_sixth}, // 32
    {100003, 0.0f},        // 33
    {100004, 0.0f},        // 34
    {100005, 0.0f},        // 35
    {36, 0.0f},            // 36
    {100006, 0.0f},        // 37
    {100007, whole_tone},  // 38
    {100008, 0.0f},        // 39
    {100009, major_third}, // 40
    {100010, fourth},      // 41
    {100011, 0.0f},        // 42
    {100012, fifth},       // 43
    {100013, minor_sixth}, // 44
    {100014, 0.0f},        // 45
    {100015, 0.0f},        // 46
    {100016, 0.0f},        // 47
    {48, 0.0f},            // 48
};

ITVoiceAllocator::ITVoiceAllocator(int32_t voices, int32_t maxVoices)
    : Base(voices, maxVoices), pairVoices(voices), pairMaxVoices(maxVoices)
{
    // With a voice count outside 1..maxVoices there is no pair table; notes are still handed out,
    // but no corrections are computed.
    if (voices >= 1 && voices <= maxVoices)
        pairs.reset(new TuningPairRecord[static_cast<size_t>(maxVoices)]);
}

int32_t ITVoiceAllocator::noteOn(int32_t note)
{
    const int32_t voice = Base::noteOn(note);
    // The base returns -1 for a note it rejects, which must not index the table.
    if (pairs && voice >= 0 && voice < pairMaxVoices)
    {
        pairs[voice].active = 1;
        pairs[voice].note = note;
    }
    return voice;
}

int32_t ITVoiceAllocator::noteOff(int32_t note)
{
    const int32_t voice = Base::noteOff(note);
    // The record keeps its note and merely turns inactive, which takes it out of the reference
    // search and the search for the lowest note.
    if (pairs && voice >= 0 && voice < pairMaxVoices)
        pairs[voice].active = 0;
    return voice;
}

// Links `p` to the active note with the lowest score, or makes it a root that stays tempered. With
// 60, 64 and 67 on voices 0, 1 and 2, note 60 links to 67 (score 79) and 64 links to 60 (88). Note
// 67 also prefers 60, but that chain leads back to it, so 67 becomes the root.
void ITVoiceAllocator::chooseReference(TuningPairRecord& p)
{
    TuningPairRecord* best = nullptr;
    int32_t bestScore = no_score;
    for (int32_t i = 0; i < pairVoices; ++i)
    {
        TuningPairRecord& q = pairs[i];
        if (&q == &p || !q.active)
            continue;
        const int32_t interval = std::abs(p.note - q.note);
        // Notes more than 48 semitones apart have no row in the table. Skipping them here also
        // keeps the lookup in `computeOffset` within bounds.
        if (interval >= just_interval_rows)
            continue;
        const int32_t score = std::min(p.note, q.note) + justIntervalTable[interval].cost;
        // The strict comparison leaves a tie with the lower voice index.
        if (score < bestScore)
        {
            bestScore = score;
            best = &q;
        }
    }
    // A note with no other active note in range has nothing to be tuned against.
    if (best == nullptr)
    {
        p.isRoot = 1;
        return;
    }
    if (best->linked)
    {
        // Tuning against a note whose chain leads back here would go round in a circle.
        for (const TuningPairRecord* r = best->reference; r != nullptr;
             r = r->linked ? r->reference : nullptr)
            if (r == &p)
            {
                p.isRoot = 1;
                return;
            }
    }
    p.linked = 1;
    p.reference = best;
}

void ITVoiceAllocator::computeOffset(TuningPairRecord& record, int depth)
{
    // A root ends the recursion with its offset still 0; the depth limit bounds it by the number
    // of voices.
    if (!record.linked || record.isRoot || record.reference == nullptr || depth > pairVoices)
        return;
    TuningPairRecord& reference = *record.reference;
    computeOffset(reference, depth + 1);
    const float deviation = justIntervalTable[std::abs(record.note - reference.note)].deviation;
    // The table states the deviation for the upper note, so a note below its reference takes it
    // with the opposite sign.
    record.offset = reference.offset + (record.note < reference.note ? -deviation : deviation);
}

void ITVoiceAllocator::relinkVoices(uint32_t* out)
{
    if (!pairs)
        return;
    // Old links go first, since the circle check in `chooseReference` follows them and would
    // otherwise walk the previous chord.
    for (int32_t i = 0; i < pairVoices; ++i)
    {
        pairs[i].offset = 0.0f;
        pairs[i].linked = 0;
        pairs[i].isRoot = 0;
        pairs[i].reference = nullptr;
    }
    for (int32_t i = 0; i < pairVoices; ++i)
        if (pairs[i].active && !pairs[i].linked)
            chooseReference(pairs[i]);
    // Offsets wait until every link is set, because a note may refer to a voice with a higher
    // index.
    for (int32_t i = 0; i < pairVoices; ++i)
        if (pairs[i].active && !pairs[i].isRoot)
            computeOffset(pairs[i], 0);
    float shift = 0.0f;
    // Moves the chord as a whole, which keeps its intervals. In the example above 60 sits at
    // -0.0016292, so the shift is +0.0016292 and the notes end at 0, -0.0114083 and +0.0016292.
    if (temperedLowest)
    {
        int32_t lowest = 0;
        // The search starts at voice 0 even if that is inactive; the second condition lets the
        // first active voice replace it whatever its note.
        for (int32_t i = 0; i < pairVoices; ++i)
            if (pairs[i].active && (pairs[i].note < pairs[lowest].note || !pairs[lowest].active))
                lowest = i;
        lowestVoice = lowest;
        if (pairVoices > 0 && pairs[lowest].active && pairs[lowest].offset != 0.0f)
            shift = -pairs[lowest].offset;
    }
    if (out == nullptr)
        return;
    // The caller's buffer must have room for 5 + `pairVoices` words. Words 1 to 4 are left as they
    // were.
    out[0] = 1;
    for (int32_t i = 0; i < pairVoices; ++i)
    {
        const float correction = pairs[i].offset + shift;
        // Copies the bits of the float into the integer word; an assignment would convert the
        // value and lose the fraction.
        std::memcpy(&out[first_correction_word + i], &correction, sizeof correction);
    }
}

// Starts from nothing: held notes, remembered notes and stamps are all dropped. The array is
// allocated again only when the capacity changes.
void AllInOneVoiceAllocator::configure(int32_t newVoices, int32_t newCapacity, int32_t newPolicy,
                                       int32_t newSameNoteMode)
{
    newCapacity = std::clamp(newCapacity, 1, max_capacity);
    if (!records || newCapacity != capacity)
        records.reset(new Record[static_cast<size_t>(newCapacity)]);
    else
        std::fill(records.get(), records.get() + newCapacity, Record{});
    capacity = newCapacity;
    // Clamped after the capacity, which is its upper limit.
    voices = std::clamp(newVoices, 1, capacity);
    policy = newPolicy;
    sameNoteMode = newSameNoteMode;
    heldCount = 0;
    stampCounter = 1;
}

void AllInOneVoiceAllocator::setPolyphony(int32_t newVoices)
{
    // A change of polyphony therefore also forgets the notes that are held.
    configure(newVoices, capacity, policy, sameNoteMode);
}

// Applies the policy to the held voices or to the free ones, and returns -1 if there is none or
// the policy is unknown. `noteOn` uses it both to pick a free voice and to choose which one to
// steal.
int32_t AllInOneVoiceAllocator::select(bool held) const
{
    int32_t best = -1;
    switch (policy)
    {
    case highest_note:
        for (int32_t i = 0; i < voices; ++i)
        {
            const Record& r = records[i];
            // Voices without a note are passed over here, so a free voice that has played before
            // is preferred; the loop below falls back to the unused ones.
            if ((r.held != 0) != held || r.note < 0)
                continue;
            if (best < 0 || r.note > records[best].note ||
                (r.note == records[best].note && r.stamp < records[best].stamp))
                best = i;
        }
        if (best < 0)
            for (int32_t i = 0; i < voices && best < 0; ++i)
                if ((records[i].held != 0) == held)
                    best = i;
        return best;
    case lowest_note:
        // Unused voices carry note -1 and so count as the lowest, which puts them first among the
        // free ones.
        for (int32_t i = 0; i < voices; ++i)
        {
            const Record& r = records[i];
            if ((r.held != 0) != held)
                continue;
            if (best < 0 || r.note < records[best].note ||
                (r.note == records[best].note && r.stamp < records[best].stamp))
                best = i;
        }
        return best;
    case oldest_stamp:
        // Equal stamps go to the higher index: four fresh voices, all with stamp 0, are handed out
        // as 3, 2, 1, 0.
        for (int32_t i = 0; i < voices; ++i)
            if ((records[i].held != 0) == held && (best < 0 || records[i].stamp <= records[best].stamp))
                best = i;
        return best;
    case newest_stamp:
        for (int32_t i = 0; i < voices; ++i)
            if ((records[i].held != 0) == held && (best < 0 || records[i].stamp >= records[best].stamp))
                best = i;
        return best;
    default:
        return -1;
    }
}

// The first free record after `from`, cyclically, other than `skip`; with `differentNote` its note must
// differ from `note`. `from` itself comes last. -1 when none qualifies.
int32_t AllInOneVoiceAllocator::nextFree(int32_t from, int32_t skip, int32_t note, bool differentNote) const
{
    for (int32_t k = 1; k <= voices; ++k)
    {
        const int32_t i = (from + k) % voices;
        if (i == skip || records[i].held)
            continue;
        if (differentNote && records[i].note == note)
            continue;
        return i;
    }
    return -1;
}

// Picks a free voice in steps: the same-note rule, then the policy, then a move away from
// `avoidVoice`. A step that finds no alternative keeps the earlier choice.
int32_t AllInOneVoiceAllocator::chooseFree(int32_t note, int32_t avoidVoice)
{
    const bool avoiding = avoidVoice >= 0 && avoidVoice < voices;
    int32_t chosen = -1;
    if (sameNoteMode == reuse_same_note)
    {
        for (int32_t i = 0; i < voices && chosen < 0; ++i)
            if (!records[i].held && records[i].note == note)
                chosen = i;
        // The match is the voice to avoid: look for another free voice that last played this note,
        // then for any other free voice.
        if (chosen >= 0 && avoiding && chosen == avoidVoice)
        {
            chosen = -1;
            for (int32_t k = 1; k < voices && chosen < 0; ++k)
            {
                const int32_t i = (avoidVoice + k) % voices;
                if (!records[i].held && records[i].note == note)
                    chosen = i;
            }
            if (chosen < 0)
                chosen = nextFree(avoidVoice, avoidVoice, note, false);
        }
    }
    if (chosen < 0)
        chosen = select(false);
    // Compares with the note the free voice played last, which note-off leaves in the record.
    if (sameNoteMode == avoid_same_note && chosen >= 0 && records[chosen].note == note)
    {
        const int32_t other = nextFree(chosen, avoiding ? avoidVoice : -1, note, true);
        if (other >= 0)
            chosen = other;
    }
    if (avoiding && chosen == avoidVoice)
    {
        const int32_t other = nextFree(avoidVoice, avoidVoice, note, false);
        if (other >= 0)
            chosen = other;
    }
    return chosen;
}

// Records the note on the chosen voice. A voice of -1 passes through to the caller unchanged.
int32_t AllInOneVoiceAllocator::give(int32_t voice, int32_t note)
{
    if (voice >= 0)
    {
        records[voice].note = note;
        records[voice].held = 1;
        records[voice].stamp = stampCounter++;
    }
    heldCount = std::min(heldCount, voices);
    return voice;
}

// A note already held is not looked up, so playing 60 twice can occupy two voices, each needing
// its own note-off. Stealing leaves `heldCount` alone, since the voice was already counted.
int32_t AllInOneVoiceAllocator::noteOn(int32_t note)
{
    if (!records)
        return -1;
    int32_t voice = -1;
    if (heldCount < voices)
    {
        voice = chooseFree(note, -1);
        if (voice >= 0)
            ++heldCount;
    }
    else
        voice = select(true);
    return give(voice, note);
}

int32_t AllInOneVoiceAllocator::noteOnWithVoice(int32_t note, int32_t avoidVoice)
{
    if (!records)
        return -1;
    int32_t freeCount = 0;
    int32_t lastFree = -1;
    for (int32_t i = 0; i < voices; ++i)
        if (!records[i].held)
        {
            ++freeCount;
            lastFree = i;
        }
    // If the avoided voice is the only free one, a held voice is stolen instead.
    const bool onlyAvoidedIsFree = freeCount == 1 && lastFree == avoidVoice;
    int32_t voice = -1;
    if (heldCount < voices && !onlyAvoidedIsFree)
    {
        voice = chooseFree(note, avoidVoice);
        if (voice >= 0)
            ++heldCount;
    }
    else
        voice = select(true);
    return give(voice, note);
}

int32_t AllInOneVoiceAllocator::noteOff(int32_t note)
{
    for (int32_t i = 0; records && i < voices; ++i)
        if (records[i].held && records[i].note == note)
        {
            records[i].held = 0;
            // The new stamp makes a free voice's age run from its release rather than from its
            // start.
            records[i].stamp = stampCounter++;
            heldCount = std::max(heldCount - 1, 0);
            return i;
        }
    return -1;
}

void AllInOneVoiceAllocator::reset()
{
    // Notes and stamps stay, so the same-note rules and ages still work after a reset.
    for (int32_t i = 0; records && i < voices; ++i)
        records[i].held = 0;
    heldCount = 0;
}

// A held voice wins over a released one that merely remembers the note.
int32_t AllInOneVoiceAllocator::voiceForNote(int32_t note) const
{
    for (int32_t i = 0; records && i < voices; ++i)
        if (records[i].held && records[i].note == note)
            return i;
    for (int32_t i = 0; records && i < voices; ++i)
        if (!records[i].held && records[i].note == note)
            return i;
    return -1;
}

bool AllInOneVoiceAllocator::isNoteHeld(int32_t note) const
{
    for (int32_t i = 0; records && i < voices; ++i)
        if (records[i].held && records[i].note == note)
            return true;
    return false;
}
