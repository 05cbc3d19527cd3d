/*
 * Checks voice allocation under three age policies, mostly by playing short text scripts and
 * comparing the allocator's answers with an expected string. One runScript overload builds a fresh
 * allocator for the chosen policy and passes it to the other, which interprets the script one
 * operation at a time. Policy-specific scripts cover the order of choosing and stealing, while the
 * common suite repeats the same expectations for all three policies. A pseudo-random run checks
 * invariants after each step, and the last tests read the age records of the optimal policy
 * directly.
 */
#include "modules/midi/voice_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

namespace
{

// Lets a test parameter pick the age manager, which is a template argument of the allocator and so
// cannot vary at run time.
enum class Policy
{
    optimal,
    low,
    high
};

// The result also becomes part of the generated test names, so it must be unique for each policy
// and hold only letters and digits.
const char* policyName(Policy policy)
{
    switch (policy)
    {
    case Policy::optimal:
        return "optimal";
    case Policy::low:
        return "low";
    default:
        return "high";
    }
}

// Runs a script of allocator calls and writes the answers, space-separated:
// +n noteOn, -n noteOff, ~n:v noteOnWithVoice(n, v), ?n voiceForNote, !n isNoteHeld (1/0),
// R reset, Pn setPolyphony(n) (the last two answer nothing).
std::string runScript(VoiceAllocator& allocator, const std::string& script)
{
    std::istringstream in(script);
    std::ostringstream out;
    std::string op;
    while (in >> op)
    {
        const char kind = op[0];
        // R has no number, and std::stoi throws on an empty string. For "~60:0" the conversion
        // stops at the colon and gives 60; "+-1" gives -1, which is how scripts pass notes out of
        // range.
        const int note = kind == 'R' ? 0 : std::stoi(op.substr(1));
        int answer = 0;
        switch (kind)
        {
        case '+':
            answer = allocator.noteOn(note);
            break;
        case '-':
            answer = allocator.noteOff(note);
            break;
        case '~':
            answer = allocator.noteOnWithVoice(note, std::stoi(op.substr(op.find(':') + 1)));
            break;
        case '?':
            answer = allocator.voiceForNote(note);
            break;
        case '!':
            answer = allocator.isNoteHeld(note) ? 1 : 0;
            break;
        case 'R':
            allocator.reset();
            // Skips the output below, so operations without an answer leave no gap in the expected
            // string.
            continue;
        case 'P':
            allocator.setPolyphony(note);
            continue;
        default:
            ADD_FAILURE() << "unknown op " << op;
            continue;
        }
        // The separator depends on whether anything has been written yet, not on the operation's
        // position, so a script may open with P or R and still produce no leading space.
        out << (out.tellp() > 0 ? " " : "") << answer;
    }
    return out.str();
}

// Each script gets its own allocator, so no case depends on the notes left by another. The
// branches differ only in the allocator's type.
std::string runScript(Policy policy, int voices, int maxVoices, const std::string& script)
{
    switch (policy)
    {
    case Policy::optimal:
    {
        t_VoiceAllocator<OptimalVoiceAgeManager> allocator(voices, maxVoices);
        return runScript(allocator, script);
    }
    case Policy::low:
    {
        t_VoiceAllocator<LowNotePriorityVoiceAgeManager> allocator(voices, maxVoices);
        return runScript(allocator, script);
    }
    default:
    {
        t_VoiceAllocator<HighNotePriorityVoiceAgeManager> allocator(voices, maxVoices);
        return runScript(allocator, script);
    }
    }
}

struct ScriptCase
{
    const char* what;
    Policy policy;
    int voices;
    int maxVoices;
    // In "+60 +62 +64 +65 ?60 ?65" with three voices, 65 steals voice 0 from 60, the oldest
    // started, so the answers are "0 1 2 0 -1 0".
    const char* script;
    const char* expected;
};

class AllocatorScript : public ::testing::TestWithParam<ScriptCase>
{
};

TEST_P(AllocatorScript, AnswersAsExpected)
{
    const ScriptCase& c = GetParam();
    EXPECT_EQ(runScript(c.policy, c.voices, c.maxVoices, c.script), c.expected)
        << c.what << " (" << policyName(c.policy) << ")";
}

// Choices and steals of each policy on short key sequences.
const ScriptCase policy_cases[] = {
    {"free voices in order, then the oldest started is stolen", Policy::optimal, 3, 3,
     "+60 +62 +64 +65 ?60 ?65", "0 1 2 0 -1 0"},
    {"release time plays no part: the oldest started goes first", Policy::optimal, 3, 3,
     "+60 +62 +64 -60 -62 +67", "0 1 2 0 1 0"},
    {"a re-struck note becomes the newest", Policy::optimal, 3, 3, "+60 +62 +64 +60 +70 ?62", "0 1 2 0 1 -1"},
    {"a free voice is taken before a held older one", Policy::optimal, 3, 3, "+60 +62 +64 -64 +70",
     "0 1 2 2 2"},
    {"with voice: the oldest free voice other than the avoided one", Policy::optimal, 3, 3,
     "+60 -60 ~60:0 ?60 !60", "0 0 1 1 1"},
    {"with voice, all held: the second oldest when the oldest is avoided", Policy::optimal, 3, 3,
     "+60 +62 +64 ~70:0 ?62 ?60", "0 1 2 1 -1 0"},
    {"with voice, single voice: the avoided voice all the same", Policy::optimal, 1, 1, "+60 ~70:0 ?60 ?70",
     "0 0 -1 0"},
    {"with voice keeps a note's voice when it is not the avoided one", Policy::optimal, 3, 3, "+60 ~60:2",
     "0 0"},
    {"low priority: the highest held note is stolen", Policy::low, 3, 3, "+60 +64 +67 +72 ?67 ?72",
     "0 1 2 2 -1 2"},
    {"high priority: the lowest held note is stolen", Policy::high, 3, 3, "+60 +64 +67 +72 ?60 ?72",
     "0 1 2 0 -1 0"},
    {"low priority: a released voice before never-used ones", Policy::low, 3, 3, "+60 -60 +50", "0 0 0"},
    {"high priority: never-used voices first", Policy::high, 3, 3, "+60 -60 +50", "0 0 1"},
    {"low priority: free voices by highest old note", Policy::low, 3, 3, "+60 +72 +64 -60 -72 -64 +40",
     "0 1 2 0 1 2 1"},
    {"high priority: free voices by lowest old note", Policy::high, 3, 3, "+60 +72 +64 -72 -60 -64 +80 +81",
     "0 1 2 1 0 2 0 2"},
    {"priority ties go to the lowest voice", Policy::high, 3, 3, "+60 +60 +61 +62 -61 -62 +63 +64",
     "0 0 1 2 1 2 1 2"},
    {"low priority: with voice leaves a stale record", Policy::low, 3, 3, "+60 +72 -72 -60 ~60:0 +50 ?60 -60",
     "0 1 1 0 1 0 1 1"},
    {"note 0 loses its voice like any other", Policy::optimal, 2, 2, "+0 +1 +2 ?0 ?2", "0 1 0 -1 0"},
    {"note 0 loses its voice under low priority", Policy::low, 1, 1, "+0 +5 ?0 ?5", "0 0 -1 0"},
    {"note 0 loses its voice under high priority", Policy::high, 2, 2, "+0 +1 +2 ?0", "0 1 0 -1"},
};

// These tests are named by their index in the array, so a case inserted in the middle renumbers
// the ones after it. As an example of high priority, 72, 60 and 64 are released in that order, yet
// 80 takes the voice of 60 and 81 that of 64: the old pitch decides, not the release time.
INSTANTIATE_TEST_SUITE_P(Policies, AllocatorScript, ::testing::ValuesIn(policy_cases));

// Behaviour shared by every policy.
const char* const common_cases[][2] = {
    {"+60 -60 +60 !60", "0 0 0 1"},               // a released note comes back to its voice
    {"+60 +60 ?60", "0 0 0"},                     // a note struck twice keeps its voice
    {"-61 +60 +62 ?61 !61", "-1 0 1 -1 0"},       // a note-off for an unknown note changes nothing
    {"+60 +62 R !60 !62 ?60 ?62", "0 1 0 0 0 1"}, // reset releases but keeps the voices
    {"+60 +62 -60 !60 !62", "0 1 0 0 1"},         // held flags
    {"+60 +61 +62 +63 P2 ?60 ?61 +70 +71", "0 1 2 3 -1 -1 0 1"},
    {"+60 +61 P5 ?60 ?61 !60 +70", "0 1 -1 -1 0 2"}, // an impossible count only forgets the notes
    {"+128 +-1 -300 ?128 !-5 +60", "-1 -1 -1 -1 0 0"},
    {"~128:0 ~-1:-1 +60", "-1 -1 0"},
};

// The parameter is the policy alone, so an expectation belongs here only if all three policies
// give the same answers.
class AllocatorCommon : public ::testing::TestWithParam<Policy>
{
};

TEST_P(AllocatorCommon, SharedBehaviour)
{
    // In the P5 script the maximum is 4, so the count is refused: 60 and 61 lose their voices in
    // the lookup, yet voices 0 and 1 stay occupied and 70 gets voice 2. After a valid P2 the
    // voices are free again and 70 starts at voice 0.
    for (const auto& c : common_cases)
        EXPECT_EQ(runScript(GetParam(), 4, 4, c[0]), c[1]) << c[0];
}

TEST_P(AllocatorCommon, UnusableVoiceCountsAreClamped)
{
    // voices 0 acts as one voice, voices beyond the maximum as the maximum, maximum 0 as one.
    EXPECT_EQ(runScript(GetParam(), 0, 4, "+60 +62 ?60"), "0 0 -1");
    // Both counts end up as 1: 62 has to steal voice 0, and 60 is left without one.
    EXPECT_EQ(runScript(GetParam(), -3, -3, "+60 +62 ?60"), "0 0 -1");
    EXPECT_EQ(runScript(GetParam(), 6, 4, "+1 +2 +3 +4 -1 +5"), "0 1 2 3 0 0");
    // After the three unusable counts there are still four voices: notes 1 to 4 fill voices 0 to
    // 3, and 5 takes voice 1, which note 2 released.
    EXPECT_EQ(runScript(GetParam(), 6, 4, "P0 P-1 P5 +1 +2 +3 +4 -2 +5"), "0 1 2 3 1 1");
}

TEST_P(AllocatorCommon, RestoresAllVoicesAfterShrinking)
{
    // Growing back to four also drops 61, still held on voice 1, so 70 to 73 fill voices 0 to 3 in
    // order.
    EXPECT_EQ(runScript(GetParam(), 4, 4, "P2 +60 +61 -60 +62 P4 +70 +71 +72 +73"), "0 1 0 0 0 1 2 3");
}

// A long pseudo-random script: voices stay in range and no two notes ever share a voice.
TEST_P(AllocatorCommon, NotesNeverShareAVoice)
{
    t_VoiceAllocator<OptimalVoiceAgeManager> optimal(5, 8);
    t_VoiceAllocator<LowNotePriorityVoiceAgeManager> low(5, 8);
    t_VoiceAllocator<HighNotePriorityVoiceAgeManager> high(5, 8);
    // The three allocators are unrelated types apart from their base, so the casts give the
    // conditional operator a common type and the loop can work through one reference.
    VoiceAllocator& allocator = GetParam() == Policy::optimal ? static_cast<VoiceAllocator&>(optimal)
                                : GetParam() == Policy::low   ? static_cast<VoiceAllocator&>(low)
                                                              : static_cast<VoiceAllocator&>(high);
    // A fixed seed replays the same sequence on each run, so a failure can be reproduced.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range)
    {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder is taken.
        return (seed >> 8) % range;
    };
    int voices = 5;
    for (int step = 0; step < 5000; ++step)
    {
        // Notes 40 to 63 are 24 choices for at most 8 voices, which makes steals and repeated
        // notes frequent.
        const int note = 40 + static_cast<int>(next(24));
        // Marks a step that starts no note. It cannot be -1, because that is the allocator's
        // failure answer and has to reach the range check.
        int voice = -2;
        switch (next(10))
        {
        case 0:
        case 1:
        case 2:
        case 3:
            voice = allocator.noteOn(note);
            break;
        case 4:
            // Avoids the voice the note already has, which pushes it to another one where there is
            // a choice; a note without a voice passes -1.
            voice = allocator.noteOnWithVoice(note, allocator.voiceForNote(note));
            break;
        case 9:
            // One step in ten gets here and one in twenty of those changes the count, about 25
            // times in the whole run.
            if (next(20) == 0)
            {
                voices = 1 + static_cast<int>(next(8));
                allocator.setPolyphony(voices);
            }
            break;
        default:
            allocator.noteOff(note);
        }
        if (voice != -2)
        {
            ASSERT_GE(voice, 0);
            ASSERT_LT(voice, voices);
            ASSERT_EQ(allocator.voiceForNote(note), voice);
            ASSERT_TRUE(allocator.isNoteHeld(note));
        }
        std::set<int> used;
        for (int n = 0; n < 128; ++n)
        {
            const int v = allocator.voiceForNote(n);
            // insert reports false when the voice is already in the set, meaning that two notes
            // claim it. The line after it checks that a held note has a voice.
            ASSERT_TRUE(v == -1 || used.insert(v).second) << "note " << n << " shares voice " << v;
            ASSERT_TRUE(v >= 0 || !allocator.isNoteHeld(n));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, AllocatorCommon,
                         ::testing::Values(Policy::optimal, Policy::low, Policy::high),
                         [](const ::testing::TestParamInfo<Policy>& info) { return policyName(info.param); });

TEST(OptimalVoiceAgeManager, AvoidedVoiceIsClearedWhenItsNoteMoves)
{
    t_VoiceAllocator<OptimalVoiceAgeManager> allocator(3, 3);
    allocator.noteOn(60);
    allocator.noteOn(62);
    allocator.noteOff(62);
    // Voice 2 was never started, so it is the oldest free voice.
    ASSERT_EQ(allocator.noteOnWithVoice(60, 0), 2);
    // The move must wipe the record left behind, or voice 0 would still claim note 60. Note 62 was
    // only released, so it keeps voice 1.
    const VoiceAgeRecord& old = allocator.voiceManager().record(0);
    EXPECT_EQ(old.note, -1);
    EXPECT_EQ(old.held, 0);
    EXPECT_EQ(allocator.voiceManager().record(2).note, 60);
    EXPECT_EQ(allocator.voiceForNote(62), 1);
}

TEST(OptimalVoiceAgeManager, AgeListRunsOldestToNewest)
{
    t_VoiceAllocator<OptimalVoiceAgeManager> allocator(4, 4);
    // The first four notes start voices 0 to 3. Striking 61 and then 60 again moves voices 1 and 0
    // to the newest end.
    for (int note : {60, 61, 62, 63, 61, 60})
        allocator.noteOn(note);
    // Started order now: voice 2, 3, 1, 0; walk from the oldest.
    const VoiceAgeRecord* r = &allocator.voiceManager().record(2);
    EXPECT_EQ(r->older, nullptr);
    std::string order;
    // Four digits also show that a re-struck voice is moved within the list and not entered twice.
    for (; r; r = r->newer)
        order += std::to_string(r->voice);
    EXPECT_EQ(order, "2310");
}

} // namespace
