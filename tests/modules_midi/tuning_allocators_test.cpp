/*
 * Checks two voice allocators through their calls and public records. The ITVoiceAllocator tests
 * press notes and then call relinkVoices, which links notes to reference notes and writes one
 * pitch correction per voice into a block of words; the corrections helper supplies that block and
 * reads it back. Corrections follow the notes active at the time of the call, so noteOn has to
 * come first. The AllInOneVoiceAllocator tests choose voices, capacity, policy and same-note mode
 * through configure, then compare the voice numbers that noteOn and noteOff return.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modules/midi/tuning_allocators.h"

namespace
{
// Times 1200 this gives 1.955, the cents by which a pure 3:2 fifth exceeds seven equal-tempered
// semitones, so corrections are fractions of an octave.
constexpr float fifth = 0.0016291667f;
constexpr float major_third = -0.0114083327f;

// The corrections relinkVoices writes, one per voice.
std::vector<float> corrections(ITVoiceAllocator& allocator, int voices)
{
    // Every word starts with a recognisable pattern, so a word that relinkVoices should not touch,
    // or a correction it failed to write, shows up in the comparisons. The block must have room
    // for all the allocator's voices.
    std::vector<uint32_t> words(ITVoiceAllocator::first_correction_word + voices, 0xDEADBEEF);
    allocator.relinkVoices(words.data());
    EXPECT_EQ(words[0], 1u);
    for (int w = 1; w < ITVoiceAllocator::first_correction_word; ++w)
        EXPECT_EQ(words[w], 0xDEADBEEF) << "word " << w << " is not the allocator's";
    std::vector<float> values(voices);
    // The corrections are floats stored in integer words; memcpy reads their bits without breaking
    // the aliasing rules.
    std::memcpy(values.data(), &words[ITVoiceAllocator::first_correction_word], sizeof(float) * voices);
    return values;
}
} // namespace

TEST(ITVoiceAllocator, AFifthTunesTheLowerNoteAgainstTheUpperOne)
{
    ITVoiceAllocator allocator(4, 4);
    ASSERT_EQ(allocator.noteOn(60), 0);
    ASSERT_EQ(allocator.noteOn(67), 1);
    const std::vector<float> c = corrections(allocator, 4);
    EXPECT_FLOAT_EQ(c[0], -fifth);
    EXPECT_EQ(c[1], 0.0f);
    EXPECT_TRUE(allocator.pairs[1].isRoot);
    EXPECT_EQ(allocator.pairs[0].reference, &allocator.pairs[1]);

    // Shifts all corrections so that the lowest note stays tempered: adding one fifth deviation
    // turns -fifth and 0 into 0 and +fifth. The interval between the notes is unchanged.
    allocator.temperedLowest = 1;
    const std::vector<float> tempered = corrections(allocator, 4);
    EXPECT_EQ(tempered[0], 0.0f);
    EXPECT_FLOAT_EQ(tempered[1], fifth);
    EXPECT_EQ(allocator.lowestVoice, 0);
}

TEST(ITVoiceAllocator, AMajorTriadChainsTheThirdThroughTheRoot)
{
    ITVoiceAllocator allocator(4, 4);
    allocator.noteOn(60);
    allocator.noteOn(64);
    allocator.noteOn(67);
    const std::vector<float> c = corrections(allocator, 4);
    EXPECT_FLOAT_EQ(c[0], -fifth);
    // Corrections add up along the chain of references: 64 refers to 60, which refers to the root
    // 67, giving -0.0016291667 - 0.0114083327, about -0.0130375.
    EXPECT_EQ(c[1], -fifth + major_third);
    EXPECT_NEAR(c[1], -0.0130374990f, 1e-9f);
    EXPECT_EQ(c[2], 0.0f);
    EXPECT_EQ(allocator.pairs[1].reference, &allocator.pairs[0]);
}

TEST(ITVoiceAllocator, DissonantAndDistantIntervals)
{
    {
        // A minor second is still the best reference there is, and carries no deviation.
        ITVoiceAllocator allocator(2, 2);
        allocator.noteOn(60);
        allocator.noteOn(61);
        const std::vector<float> c = corrections(allocator, 2);
        EXPECT_EQ(allocator.pairs[0].reference, &allocator.pairs[1]);
        EXPECT_TRUE(allocator.pairs[1].isRoot);
        EXPECT_EQ(c[0], 0.0f);
        EXPECT_EQ(c[1], 0.0f);
    }
    {
        ITVoiceAllocator allocator(2, 2);
        allocator.noteOn(30);
        allocator.noteOn(79); // 49 semitones apart
        corrections(allocator, 2);
        // Neither note accepts a reference this far away, so each becomes its own root.
        EXPECT_TRUE(allocator.pairs[0].isRoot);
        EXPECT_TRUE(allocator.pairs[1].isRoot);
    }
    {
        ITVoiceAllocator allocator(2, 2);
        allocator.noteOn(64);
        EXPECT_EQ(corrections(allocator, 2)[0], 0.0f);
        EXPECT_TRUE(allocator.pairs[0].isRoot);
    }
}

TEST(ITVoiceAllocator, PairRecordsFollowNotesAndIgnoreUnknownNoteOffs)
{
    ITVoiceAllocator allocator(2, 2);
    allocator.noteOn(60);
    EXPECT_TRUE(allocator.pairs[0].active);
    EXPECT_EQ(allocator.pairs[0].note, 60);
    // A note-off for a note without a voice answers -1 and must leave the records of other notes
    // as they were.
    EXPECT_EQ(allocator.noteOff(72), -1);
    EXPECT_TRUE(allocator.pairs[0].active);
    EXPECT_FALSE(allocator.pairs[1].active);
    EXPECT_EQ(allocator.noteOff(60), 0);
    EXPECT_FALSE(allocator.pairs[0].active);
}

TEST(ITVoiceAllocator, WithoutAPairTableRelinkWritesNothing)
{
    ITVoiceAllocator allocator(5, 4);
    // Notes are still given voices without the table, but relinkVoices then leaves even word 0
    // alone, which it otherwise sets to 1.
    EXPECT_FALSE(allocator.pairs);
    EXPECT_GE(allocator.noteOn(60), 0);
    uint32_t words[8] = {};
    allocator.relinkVoices(words);
    EXPECT_EQ(words[0], 0u);
}

TEST(ITVoiceAllocator, JustIntervalTableMatchesTheIntervalClasses)
{
    // Cost grows with distance: 19 semitones is a fifth plus an octave, so its cost is 19 + 12 =
    // 31.
    EXPECT_EQ(justIntervalTable[7].cost, 19);
    EXPECT_EQ(justIntervalTable[19].cost, 31);
    EXPECT_EQ(justIntervalTable[48].cost, 48);
    EXPECT_EQ(justIntervalTable[32].cost, 100002);
    // Deviations go by interval class. 16 is 12 + 4, a major third; 20 is 12 + 8, its inversion,
    // with the opposite sign; 26 is 24 + 2, two fifths less an octave, so twice the fifth's
    // deviation.
    EXPECT_EQ(justIntervalTable[16].deviation, major_third);
    EXPECT_EQ(justIntervalTable[20].deviation, 0.0114083327f);
    EXPECT_EQ(justIntervalTable[26].deviation, 0.0032583333f);
    EXPECT_EQ(justIntervalTable[12].deviation, 0.0f);
}

TEST(AllInOneVoiceAllocator, OldestStampTakesTheVoiceReleasedFirst)
{
    AllInOneVoiceAllocator allocator;
    allocator.configure(2, 2, AllInOneVoiceAllocator::oldest_stamp, 0);
    EXPECT_EQ(allocator.noteOn(60), 1); // equal stamps: the last one
    EXPECT_EQ(allocator.noteOn(62), 0);
    EXPECT_EQ(allocator.noteOff(60), 1);
    EXPECT_EQ(allocator.noteOff(62), 0);
    // Voice 1 was both started and released before voice 0, so it has the older stamp.
    EXPECT_EQ(allocator.noteOn(64), 1);
}

TEST(AllInOneVoiceAllocator, PoliciesSteal)
{
    struct Case
    {
        int policy;
        // Names the note whose voice is taken, not a voice number, because the order in which
        // voices are handed out depends on the policy: -1 is the first note, -2 the second,
        // anything else the third.
        int expectedVoice;
    };
    // Notes 60, 72, 48 on voices held in that order, then a fourth note steals.
    const Case cases[] = {{AllInOneVoiceAllocator::highest_note, -2},
                          {AllInOneVoiceAllocator::lowest_note, -3},
                          {AllInOneVoiceAllocator::oldest_stamp, -1},
                          {AllInOneVoiceAllocator::newest_stamp, -3}};
    for (const Case& c : cases)
    {
        AllInOneVoiceAllocator allocator;
        allocator.configure(3, 3, c.policy, 0);
        const int a = allocator.noteOn(60);
        const int b = allocator.noteOn(72);
        const int d = allocator.noteOn(48);
        const int expected = c.expectedVoice == -1 ? a : c.expectedVoice == -2 ? b : d;
        EXPECT_EQ(allocator.noteOn(50), expected) << "policy " << c.policy;
        // Stealing replaces a held note, so the count stays at three.
        EXPECT_EQ(allocator.heldCount, 3);
    }
    AllInOneVoiceAllocator none;
    // A policy number the allocator does not know leaves it unable to pick a voice, and noteOn
    // answers -1.
    none.configure(2, 2, 7, 0);
    EXPECT_EQ(none.noteOn(60), -1);
}

TEST(AllInOneVoiceAllocator, SameNoteModes)
{
    AllInOneVoiceAllocator reuse;
    reuse.configure(3, 3, AllInOneVoiceAllocator::oldest_stamp, AllInOneVoiceAllocator::reuse_same_note);
    const int first = reuse.noteOn(60);
    reuse.noteOn(62);
    reuse.noteOff(60);
    reuse.noteOff(62);
    // The third record was never used and would come first under the plain policy; getting the old
    // voice back shows that the mode goes before the policy.
    EXPECT_EQ(reuse.noteOn(60), first);

    AllInOneVoiceAllocator avoid;
    avoid.configure(3, 3, AllInOneVoiceAllocator::oldest_stamp, AllInOneVoiceAllocator::avoid_same_note);
    const int v = avoid.noteOn(60);
    avoid.noteOff(60);
    avoid.noteOn(62);
    avoid.noteOff(62);
    avoid.noteOn(64);
    avoid.noteOff(64);
    // The oldest record is 60's own; the next free record with another note is taken.
    const int again = avoid.noteOn(60);
    EXPECT_NE(again, v);
}

TEST(AllInOneVoiceAllocator, AvoidedVoiceIsPassedOver)
{
    AllInOneVoiceAllocator allocator;
    // The second argument of noteOnWithVoice is the voice to pass over, not the one to use.
    allocator.configure(3, 3, AllInOneVoiceAllocator::lowest_note, 0);
    // Never-used records come first: voice 0 would be chosen.
    EXPECT_EQ(allocator.noteOnWithVoice(60, 0), 1);
    allocator.configure(2, 2, AllInOneVoiceAllocator::oldest_stamp, 0);
    EXPECT_EQ(allocator.noteOn(60), 1);
    // Only voice 0 is free and it is the avoided one: the held voice is stolen instead.
    EXPECT_EQ(allocator.noteOnWithVoice(62, 0), 1);
}

TEST(AllInOneVoiceAllocator, ResetFreesEveryVoiceAndKeepsNotes)
{
    AllInOneVoiceAllocator allocator;
    allocator.configure(2, 4, AllInOneVoiceAllocator::highest_note, 0);
    allocator.noteOn(60);
    allocator.noteOn(62);
    allocator.reset();
    // reset ends the holds but keeps the link from note to voice, so isNoteHeld and voiceForNote
    // disagree afterwards.
    EXPECT_EQ(allocator.heldCount, 0);
    EXPECT_FALSE(allocator.isNoteHeld(60));
    EXPECT_GE(allocator.voiceForNote(60), 0);
    const int next = allocator.noteOn(64);
    EXPECT_GE(next, 0);
    EXPECT_EQ(allocator.heldCount, 1);
}

TEST(AllInOneVoiceAllocator, CountsAreKeptWithinTheCapacity)
{
    AllInOneVoiceAllocator allocator;
    allocator.configure(9, 4, AllInOneVoiceAllocator::oldest_stamp, 0);
    EXPECT_EQ(allocator.voices, 4);
    // The capacity is raised to 1 and the 3 requested voices are then limited by that corrected
    // capacity.
    allocator.configure(3, -5, AllInOneVoiceAllocator::oldest_stamp, 0);
    EXPECT_EQ(allocator.capacity, 1);
    EXPECT_EQ(allocator.voices, 1);
    allocator.setPolyphony(0);
    EXPECT_EQ(allocator.voices, 1);
    EXPECT_EQ(allocator.noteOff(60), -1);
}
