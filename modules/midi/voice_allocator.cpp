/*
 * Maps notes to voices, with the choice of voice left to a manager. Each manager owns a fixed
 * array of records; one orders them in a linked list by age, the others compare their notes.
 * `t_VoiceAllocator` adds a map from note to record: a note still in the map gets its old voice
 * back, otherwise the manager names a record and `giveVoice` moves it to the new note. Releasing a
 * note clears its held flag but keeps the map entry, so the voice can be found again until another
 * note takes it.
 */
#include "modules/midi/voice_allocator.h"

#include <algorithm>

namespace
{

// An allocator without voices would have nothing to hand out, so the counts are kept usable.
int32_t usableMaximum(int32_t maxVoices)
{
    return std::max<int32_t>(maxVoices, 1);
}

// For a maximum of 8, a request for 0 gives 1 and a request for 20 gives 8.
int32_t usableVoices(int32_t voices, int32_t maxVoices)
{
    return std::clamp<int32_t>(voices, 1, usableMaximum(maxVoices));
}

// Allocates for the maximum at once, so later changes of the voice count reuse the array and
// pointers to records stay valid.
std::unique_ptr<VoiceAgeRecord[]> makeRecords(int32_t count)
{
    std::unique_ptr<VoiceAgeRecord[]> records(new VoiceAgeRecord[count]);
    std::fill(records.get(), records.get() + count, VoiceAgeRecord{-1, -1, 0, nullptr, nullptr});
    return records;
}

// Links the first `voices` records into an age list, voice 0 oldest.
void initRecords(VoiceAgeRecord* records, int32_t voices)
{
    for (int32_t i = 0; i < voices; ++i)
    {
        records[i] = VoiceAgeRecord{i, -1, 0, i > 0 ? &records[i - 1] : nullptr,
                                    i + 1 < voices ? &records[i + 1] : nullptr};
    }
}

} // namespace

// Asks `isNoteHeld` for each of the 128 MIDI notes.
bool VoiceAllocator::holdsAnyNote() const
{
    for (int32_t note = 0; note < 128; ++note)
        if (isNoteHeld(note))
            return true;
    return false;
}

OptimalVoiceAgeManager::OptimalVoiceAgeManager(int32_t voices, int32_t maxVoices)
    : records(makeRecords(usableMaximum(maxVoices))), maxVoices(usableMaximum(maxVoices))
{
    setNumberOfVoices(usableVoices(voices, maxVoices));
}

// Takes the voice longest unused among the free ones, else steals the oldest held one. If that is
// the voice to avoid, the next oldest goes instead; with a single voice it is returned anyway, so
// the result is not null.
VoiceAgeRecord* OptimalVoiceAgeManager::findVoiceForNote(int32_t avoidVoice)
{
    for (VoiceAgeRecord* r = oldest; r; r = r->newer)
    {
        if (!r->held && r->voice != avoidVoice)
            return r;
    }
    if (oldest->voice == avoidVoice && oldest->newer)
        return oldest->newer;
    return oldest;
}

// Moves the record to the newest end of the age list. Its note must be set beforehand, because the
// loop at the end compares it with the other records.
void OptimalVoiceAgeManager::activateVoice(VoiceAgeRecord* record)
{
    record->held = 1;
    // The newest record is already in place, and having no newer neighbour it could not be
    // unlinked by the steps below.
    if (record != newest)
    {
        if (record->older)
            record->older->newer = record->newer;
        else
            oldest = record->newer;
        record->newer->older = record->older;
        record->older = newest;
        record->newer = nullptr;
        newest->newer = record;
        newest = record;
    }
    // A note is held by one voice at a time.
    for (VoiceAgeRecord* r = record->older; r; r = r->older)
    {
        if (r->note == record->note)
        {
            r->note = -1;
            r->held = 0;
        }
    }
}

void OptimalVoiceAgeManager::releaseAllVoices()
{
    // The age order and the notes remain; the voices merely become free.
    for (VoiceAgeRecord* r = oldest; r; r = r->newer)
        r->held = 0;
}

void OptimalVoiceAgeManager::setNumberOfVoices(int32_t voices)
{
    // A count out of range leaves the present list as it is.
    if (voices <= 0 || voices > maxVoices)
        return;
    // Rebuilding forgets notes and ages, so a note map pointing into these records has to be
    // cleared as well, as `setPolyphony` does.
    initRecords(records.get(), voices);
    oldest = &records[0];
    newest = &records[voices - 1];
}

LowNotePriorityVoiceAgeManager::LowNotePriorityVoiceAgeManager(int32_t voices, int32_t maxVoices)
    : records(makeRecords(usableMaximum(maxVoices))), voices(usableVoices(voices, maxVoices)),
      maxVoices(usableMaximum(maxVoices))
{
    setNumberOfVoices(this->voices);
}

// Returns the best free voice, or the best of all when none is free. `better` is a strict
// comparison in both uses, so equal notes go to the lowest index.
template <class Better> VoiceAgeRecord* LowNotePriorityVoiceAgeManager::pickVoice(Better better)
{
    VoiceAgeRecord* freeChoice = nullptr;
    VoiceAgeRecord* anyChoice = &records[0];
    for (int32_t i = 0; i < voices; ++i)
    {
        VoiceAgeRecord* r = &records[i];
        if (!r->held && (!freeChoice || better(r->note, freeChoice->note)))
            freeChoice = r;
        if (better(r->note, anyChoice->note))
            anyChoice = r;
    }
    return freeChoice ? freeChoice : anyChoice;
}

// The highest note gives way: with 60, 64 and 67 held, the voice of 67 is taken. Unused voices
// have note -1 and so come after free voices that have played.
VoiceAgeRecord* LowNotePriorityVoiceAgeManager::findVoiceForNote(int32_t)
{
    return pickVoice([](int32_t a, int32_t b) { return a > b; });
}

void LowNotePriorityVoiceAgeManager::activateVoice(VoiceAgeRecord* record)
{
    // The choice rests on notes alone, so there is no age order to update.
    record->held = 1;
}

void LowNotePriorityVoiceAgeManager::releaseAllVoices()
{
    for (int32_t i = 0; i < voices; ++i)
        records[i].held = 0;
}

void LowNotePriorityVoiceAgeManager::setNumberOfVoices(int32_t count)
{
    if (count <= 0 || count > maxVoices)
        return;
    initRecords(records.get(), count);
    voices = count;
}

// The mirror image: of 60, 64 and 67 the voice of 60 is taken, and unused voices, at -1, come
// first.
VoiceAgeRecord* HighNotePriorityVoiceAgeManager::findVoiceForNote(int32_t)
{
    return pickVoice([](int32_t a, int32_t b) { return a < b; });
}

template <class Manager>
t_VoiceAllocator<Manager>::t_VoiceAllocator(int32_t voices, int32_t maxVoices) : manager(voices, maxVoices)
{
    clearNoteMap();
}

template <class Manager> int32_t t_VoiceAllocator<Manager>::noteOn(int32_t note)
{
    if (!isValidNote(note))
        return -1;
    // A note still in the map, sounding or released, gets its own voice again.
    if (VoiceAgeRecord* r = noteMap[note])
    {
        manager.activateVoice(r);
        return r->voice;
    }
    // No voice in use has the number -1, so nothing is avoided.
    return giveVoice(note, manager.findVoiceForNote(-1));
}

template <class Manager> int32_t t_VoiceAllocator<Manager>::noteOnWithVoice(int32_t note, int32_t avoidVoice)
{
    if (!isValidNote(note))
        return -1;
    VoiceAgeRecord* r = noteMap[note];
    // The note stays where it is unless that is the voice to avoid; then it moves to the one the
    // manager offers.
    if (r && r->voice != avoidVoice)
    {
        manager.activateVoice(r);
        return r->voice;
    }
    return giveVoice(note, manager.findVoiceForNote(avoidVoice));
}

template <class Manager> int32_t t_VoiceAllocator<Manager>::giveVoice(int32_t note, VoiceAgeRecord* r)
{
    // The note the voice had loses it, unless it has already moved to another voice.
    if (isValidNote(r->note) && noteMap[r->note] == r)
        noteMap[r->note] = nullptr;
    r->note = note;
    noteMap[note] = r;
    // Comes last because the age manager searches the other records for the note just written.
    manager.activateVoice(r);
    return r->voice;
}

template <class Manager> int32_t t_VoiceAllocator<Manager>::noteOff(int32_t note)
{
    if (!isValidNote(note) || !noteMap[note])
        return -1;
    noteMap[note]->held = 0;
    // The entry stays in the map, so a repeated note-off returns the same voice again.
    return noteMap[note]->voice;
}

template <class Manager> void t_VoiceAllocator<Manager>::reset()
{
    manager.releaseAllVoices();
}

template <class Manager> void t_VoiceAllocator<Manager>::setPolyphony(int32_t voices)
{
    clearNoteMap();
    manager.setNumberOfVoices(voices);
}

template <class Manager> int32_t t_VoiceAllocator<Manager>::voiceForNote(int32_t note) const
{
    // Also answers for a released note whose voice has not been taken since.
    return isValidNote(note) && noteMap[note] ? noteMap[note]->voice : -1;
}

template <class Manager> bool t_VoiceAllocator<Manager>::isNoteHeld(int32_t note) const
{
    // An entry alone is not enough, as released notes keep theirs.
    return isValidNote(note) && noteMap[note] && noteMap[note]->held;
}

template <class Manager> void t_VoiceAllocator<Manager>::clearNoteMap()
{
    std::fill(noteMap, noteMap + note_count, nullptr);
}

// The member templates are defined in this source file, so a new manager needs its own
// instantiation here to link from elsewhere.
template class t_VoiceAllocator<OptimalVoiceAgeManager>;
template class t_VoiceAllocator<LowNotePriorityVoiceAgeManager>;
template class t_VoiceAllocator<HighNotePriorityVoiceAgeManager>;
