/*
 * Checks the text a sequencer saves and what it reads back, in the keyed form and in the
 * positional form without keys. Most tests edit a record through messages, save it, load the text
 * into a second record of the same type and compare; others load handwritten text and inspect the
 * fields. A closing brace ends the block being loaded, so it is appended to saved text before
 * loading. Out-of-range input has to be held within the record's arrays while the words after it
 * stay in step.
 */
#include "modules/sequencer/multi_sequencer.h"
#include "modules/sequencer/pattern_sequencer.h"

#include "decimal_comma_locale.h"
#include "sequencer_runner.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
const char line[] = "44100 1024 seq";

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int k = 0; k < times; ++k)
        all += text;
    return all;
}

std::string state_keys(const std::string& indent)
{
    // Ten lines, with each key padded so that its value starts at column 18 after the indent. The
    // last one announces how many pattern lines follow.
    return indent + "current_state     0\n" + indent + "clock_source      0\n" + indent +
           "tempo_coarse      120\n" + indent + "tempo_fine        0\n" + indent + "swing             0\n" +
           indent + "play_mode         0\n" + indent + "current_pattern   0\n" + indent +
           "get_pattern       0\n" + indent + "once              0\n" + indent + "patterns          32\n";
}

std::string cleared_songs(const std::string& indent)
{
    // A song line carries no indent. An empty song still writes entry 0, which gives eight
    // numbers: view, last, start and the five fields of one entry.
    return indent + "current_song      0\n" + indent + "mode              0\n" + indent +
           "songs             8\n" + repeated("0 0 0 0 0 0 0 0 \n", 8);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string one; std::getline(in, one);)
        lines.push_back(one);
    return lines;
}

TEST(SequencerStateText, FreshSequencersWriteTheirCreationPatterns)
{
    struct Case
    {
        ModuleCreator creator;
        // One pattern line in hex, expected 32 times. CV steps take a byte each, four to a word,
        // so 40404040 is four steps at 64; the single gate packs its sixteen gates into one word.
        std::string pattern;
        bool songs;
    } cases[] = {
        {create_sequencer_cv, "p 7f fff 40404040 40404040 40404040 40404040 \n", false},
        {create_sequencer_sg, "p 7f fff 0 \n", false},
        {create_sequencer_dg, "p 7f fff 0 0 0 0 0 0 0 0 0 \n", false},
        {create_sequencer_cv_s, "p 7f fff 40404040 40404040 40404040 40404040 \n", true},
        {create_sequencer_sg_s, "p 7f fff 0 \n", true},
        {create_sequencer_dg_s, "p 7f fff 0 0 0 0 0 0 0 0 0 \n", true},
    };
    for (const Case& c : cases)
    {
        RecordModule seq(c.creator, line);
        EXPECT_EQ(seq.saved("  "),
                  state_keys("  ") + repeated(c.pattern, 32) + (c.songs ? cleared_songs("  ") : ""))
            << c.pattern;
    }
    RecordModule multi(create_multi_sequencer, line);
    // The note sequencer writes one word per step and then one word of gate and slide bits.
    // 3c3f0063 is note 60, fine pitch 63, offset 0 and velocity 99.
    EXPECT_EQ(multi.saved("\t"), "\tpitch_display     0\n" + state_keys("\t") +
                                     repeated("p 7f fff " + repeated("3c3f0063 ", 16) + "0 \n", 32) +
                                     cleared_songs("\t"));
}

// Edits every kind of field through messages, including a song, so a round trip has something to keep.
void edit(RecordModule& seq, bool songs)
{
    seq.setPosition(sequencer_tempo_coarse, 131);
    seq.setPosition(sequencer_tempo_fine, 7);
    seq.setPosition(sequencer_swing, 64);
    seq.setPosition(sequencer_play_mode, play_pendulum);
    seq.setPosition(sequencer_once, 1);
    seq.setPosition(sequencer_clock_source, 1);
    // The first slot, one in the middle and the last one, so an error at either end of the bank
    // would show.
    for (int pattern : {0, 5, 31})
    {
        seq.setPosition(sequencer_pattern, pattern);
        // Every type gets the same list of ids and refuses those it does not have, which lets one
        // function edit them all. Neighbouring edited steps get opposite values: pattern 0 gives 0
        // at step 0 and 1 at step 3.
        for (int k = 0; k < 16; k += 3)
            for (int id : {int(cv_values), int(sg_gates), int(dg_first_gates), int(dg_second_gates),
                           int(multi_velocities), int(multi_slides)})
                seq.setPosition(id + k, (pattern + k) % 2);
        // Values differ by step and by pattern, and the largest, 17 * 13 + 31 = 252, still fits
        // the one byte that a step's field has in the text.
        for (int k = 1; k < 16; k += 4)
            for (int id :
                 {int(dg_first_shifts), int(dg_second_shifts), int(multi_offsets), int(multi_pitches)})
                seq.setPosition(id + k, 17 * k + pattern);
        seq.setPosition(cv_smooth, pattern == 5 ? 1 : 0);
        // Moves the loop end to a different step in each pattern: button 6 for pattern 0, 7 for
        // pattern 5 and 9 for pattern 31.
        seq.setPosition(sequencer_loop_buttons + 6 + pattern % 4, 1);
    }
    if (!songs)
        return;
    // The song is chosen first, because the row edits go to the current song; the loop mark
    // likewise comes before its count.
    seq.setPosition(sequencer_song, 2);
    seq.setPosition(song_pattern_column, 3);
    seq.setPosition(song_loop_mark_column + 1, loop_start_mark);
    seq.setPosition(song_loop_count_column + 1, 4);
    seq.setPosition(song_repeat_column + 2, 2);
    seq.setPosition(song_mode_column + 3, 3);
    seq.setPosition(sequencer_mode, 1);
}

TEST(SequencerStateText, EditedStateRoundTripsByteForByte)
{
    const struct
    {
        ModuleCreator creator;
        bool songs;
    } cases[] = {{create_sequencer_cv, false},  {create_sequencer_sg, false},  {create_sequencer_dg, false},
                 {create_sequencer_cv_s, true}, {create_sequencer_sg_s, true}, {create_sequencer_dg_s, true},
                 {create_multi_sequencer, true}};
    for (const auto& c : cases)
    {
        RecordModule seq(c.creator, line);
        edit(seq, c.songs);
        const std::string saved = seq.saved();
        // Guards the comparison below: had the edits been ignored, a round trip of the creation
        // state would pass without proving anything.
        EXPECT_NE(saved, RecordModule(c.creator, line).saved());
        EXPECT_EQ(saved_after_round_trip(seq, c.creator, line), saved) << seq.record()->type_name;
    }
}

TEST(SequencerStateText, SwingIsWrittenAsItsFractionAndReadsBackAsTheParameter)
{
    RecordModule seq(create_sequencer_cv, line);
    seq.setPosition(sequencer_swing, 64);
    // The parameter is divided by 254: 64 / 254 = 0.251969. Reading multiplies back and has to
    // arrive at 64 again despite the six decimals.
    EXPECT_NE(seq.saved().find("swing             0.251969\n"), std::string::npos);
    RecordModule copy(create_sequencer_cv, line);
    copy.load(seq.saved() + "}");
    t_message answer{};
    ASSERT_TRUE(copy.get(sequencer_swing, answer));
    EXPECT_EQ(answer.value.integer, 64);
}

TEST(SequencerStateText, TextNeverDependsOnTheProcessLocale)
{
    RecordModule seq(create_sequencer_cv, line);
    seq.setPosition(sequencer_swing, 64);
    seq.setPosition(sequencer_tempo_fine, 5);
    // Taken before the locale object exists, as the reference for the text written while it is
    // active.
    const std::string plain = seq.saved();
    DecimalCommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no decimal-comma locale";
    EXPECT_EQ(seq.saved(), plain);
    RecordModule copy(create_sequencer_cv, line);
    // Reading happens under the comma locale too; a parser that followed it would stop at the
    // point in the swing value.
    copy.load(plain + "}");
    // Fine tempo counts tenths: 120 + 5 / 10.
    EXPECT_FLOAT_EQ(sequencer_of(copy.record()).tempo, 120.5f);
}

TEST(SequencerStateText, PatternLinesReadTheirHeaderAndKeepLowBytes)
{
    RecordModule seq(create_sequencer_cv, line);
    // Keys that are left out are allowed. In the header, 1fff differs from the usual fff by bit
    // 12, the smooth flag. The first word holds steps 0 to 3 with step 3 in the low byte, so c8
    // sets step 3 to 200.
    seq.load("current_state 0 patterns 1\np 7f 1fff c8 0 0 0\n}");
    t_message answer{};
    ASSERT_TRUE(seq.get(cv_smooth, answer));
    EXPECT_EQ(answer.value.integer, 1);
    ASSERT_TRUE(seq.get(cv_values + 3, answer));
    EXPECT_EQ(answer.value.integer, 200);

    seq.setPosition(cv_values + 3, 300);
    RecordModule copy(create_sequencer_cv, line);
    copy.load(seq.saved() + "}");
    ASSERT_TRUE(copy.get(cv_values + 3, answer));
    // The text has one byte per value, so 300 comes back as 300 - 256 = 44.
    EXPECT_EQ(answer.value.integer, 44);
}

TEST(SequencerStateText, APatternsCountReadsOnlyTheLinesItNames)
{
    RecordModule seq(create_sequencer_sg, line);
    seq.setPosition(sequencer_pattern, 12);
    seq.setPosition(sg_gates, 1);
    seq.setPosition(sequencer_pattern, 0);
    // Ten lines of ffff turn on every gate in slots 0 to 9. The count ends the pattern lines, so
    // `once` is read as a key again and slots from 10 on keep what they had.
    seq.load("patterns 10\n" + repeated("p 7f fff ffff \n", 10) + "once 1\n}");
    for (int pattern : {0, 9, 12})
    {
        seq.setPosition(sequencer_pattern, pattern);
        t_message answer{};
        ASSERT_TRUE(seq.get(sg_gates + 5, answer));
        EXPECT_EQ(answer.value.integer, pattern < 10 ? 1 : 0) << pattern;
    }
    EXPECT_EQ(sequencer_of(seq.record()).once, 1);
}

TEST(SequencerStateText, OutOfRangeIndexesAndCountsStayWithinTheRecord)
{
    RecordModule seq(create_sequencer_dg_s, line);
    // Indexes lie outside their ranges, and both counts exceed the record: 40 patterns for 32
    // slots and 9 songs for 8. The surplus lines must be consumed without being stored.
    seq.load("current_pattern 99 get_pattern -4 current_song 50 patterns 40\n" +
             repeated("p 7f fff 0 0 0 0 0 0 0 0 ffffffff \n", 40) + "songs 9\n" +
             repeated("0 0 0 1 0 0 1 0 \n", 9) + "once 1 }");
    const t_sequencer& play = sequencer_of(seq.record());
    // The limit is 32 and not 31, the highest numbered slot.
    EXPECT_LE(play.current_pattern, 32);
    EXPECT_GE(play.get_pattern, 0);
    EXPECT_LE(play.current_song, 7);
    EXPECT_EQ(play.once, 1); // the words after the dropped lines stay in step

    RecordModule songs(create_sequencer_sg_s, line);
    std::string big = "songs 1\n2000 5000 3000";
    // Writes 1201 entries of five numbers, more than the thousand a song holds but fewer than the
    // 5001 that a last index of 5000 announces.
    for (int k = 0; k <= 1200; ++k)
        big += " 40 1 2 3 4";
    songs.load(big + "\nonce 1\n}");
    const t_song& first = sequencer_of(songs.record()).songs[0];
    EXPECT_EQ(first.view, 990);
    EXPECT_EQ(first.last, 999);
    EXPECT_EQ(first.start, 999);
    // Pattern 40 is held at 33, the one-based number of the last slot.
    EXPECT_EQ(first.entries[999].pattern, 33);
    // The thousand entries were read and the rest of the 5001 could not be: the block ended first.
    EXPECT_EQ(sequencer_of(songs.record()).once, 0);
    // What is saved are the held values, so loading them again changes nothing.
    EXPECT_EQ(songs.saved(), saved_after_round_trip(songs, create_sequencer_sg_s, line));
}

TEST(SequencerStateText, PositionalFormIsRead)
{
    RecordModule seq(create_sequencer_sg, line);
    // The order replaces the keys: state, clock source, whole tempo, tenths, swing fraction, play
    // mode, current pattern, edited pattern, once.
    std::string text = "1 1 99 5 0.5 2 3 4 1\n";
    for (int pattern = 0; pattern < 32; ++pattern)
    {
        // Four loop numbers come before the sixteen steps. Only pattern 3 differs, with a first
        // number above 15 and a last one below 0, to show that each is held in range.
        text += pattern == 3 ? "20 7 119 -2 " : "15 15 127 15 ";
        for (int k = 0; k < 16; ++k)
            text += k == 4 && pattern == 3 ? "1 " : "0 ";
        text += "\n";
    }
    seq.load(text + "}");
    const t_sequencer& play = sequencer_of(seq.record());
    EXPECT_EQ(play.current_state, 1);
    EXPECT_FLOAT_EQ(play.tempo, 99.5f);
    EXPECT_FLOAT_EQ(play.swing, 0.5f);
    EXPECT_EQ(play.play_mode, 2);
    // The loaded mode must also be the requested one, not only the mode in force.
    EXPECT_EQ(play.requested_mode, 2);
    EXPECT_EQ(play.current_pattern, 3);
    EXPECT_EQ(play.get_pattern, 4);
    EXPECT_EQ(play.once, 1);
    // The cast relies on the module record lying at the start of the sequencer's struct, and on
    // the type created above.
    const t_step_pattern& read = reinterpret_cast<t_pattern_sequencer*>(seq.record())->patterns[3];
    EXPECT_EQ(read.loop.last_step, 15); // 20 is held at the last step
    EXPECT_EQ(read.loop.pass_last_step, 7);
    // -2 is held at the first step.
    EXPECT_EQ(read.loop.random_last_step, 0);
    EXPECT_EQ(read.steps[4].value, 1);
}

TEST(SequencerStateText, NoteSequencerPositionalFormIsRead)
{
    RecordModule seq(create_multi_sequencer, line);
    std::string text = "0 0 119 0 0 1 0 0 1 77 2 0\n";
    for (int pattern = 0; pattern < 32; ++pattern)
    {
        text += "15 15 127 15 ";
        // Six numbers per step; the second is the note, the fourth the offset and the sixth the
        // velocity.
        for (int k = 0; k < 16; ++k)
            text += "1 64 63 0.25 0 0.5 ";
    }
    text += repeated("0 0 0 0 0 0 0 0 ", 2) +
            "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    seq.load(text + "}");
    t_multi_sequencer* self = reinterpret_cast<t_multi_sequencer*>(seq.record());
    EXPECT_EQ(self->play.current_song, 2);
    EXPECT_EQ(self->pitch_display, 1);
    // Looks at the last step of the last pattern: one number too many or too few in any of the 512
    // steps would shift what is found here.
    EXPECT_EQ(self->patterns[31].steps[15].note, 64);
    EXPECT_FLOAT_EQ(self->patterns[31].steps[15].offset, 0.25f);
    EXPECT_FLOAT_EQ(self->patterns[31].steps[15].velocity, 0.5f);
}

TEST(SequencerStateText, VelocityAndOffsetNeverSpillIntoTheirNeighbours)
{
    RecordModule seq(create_multi_sequencer, line);
    // Each value is too large or too small for its byte. Unheld, the extra bits would run into the
    // field beside it in the step's word.
    seq.setPosition(multi_velocities + 2, 1000);
    seq.setPosition(multi_offsets + 2, -300);
    seq.setPosition(multi_offsets + 3, 5000);
    seq.setPosition(multi_gates + 2, 2);
    seq.setPosition(multi_slides + 3, 2);
    const std::vector<std::string> lines = lines_of(seq.saved(""));
    ASSERT_GT(lines.size(), 11u);
    std::istringstream pattern(lines[11]);
    std::vector<std::string> words;
    for (std::string word; pattern >> word;)
        words.push_back(word);
    // The letter p, two header words, sixteen steps and the bit word; step k is therefore at 3 +
    // k.
    ASSERT_EQ(words.size(), 20u);
    EXPECT_EQ(words[3 + 2], "3c3f00ff"); // velocity held at one byte, offset at 0
    EXPECT_EQ(words[3 + 3], "3c3fff63"); // offset held at one byte, velocity untouched
    EXPECT_EQ(words[19], "9000000");     // gate of step 2 (bit 27) and slide of step 3 (bit 24), written as 1

    RecordModule copy(create_multi_sequencer, line);
    copy.load(seq.saved() + "}");
    t_message answer{};
    ASSERT_TRUE(copy.get(multi_gates + 2, answer));
    EXPECT_EQ(answer.value.integer, 1);
    ASSERT_TRUE(copy.get(multi_pitches + 2, answer));
    // The pitch parameter is the note plus 128 times the fine pitch. Both still have their
    // creation values, so the extreme offset and velocity beside them did no harm.
    EXPECT_EQ(answer.value.integer, 60 + 128 * 63);
}

TEST(SequencerStateText, PatternAndSongBanksRoundTrip)
{
    for (ModuleCreator creator : {create_sequencer_dg_s, create_multi_sequencer})
    {
        RecordModule seq(creator, line);
        edit(seq, true);
        seq.setPosition(sequencer_mode, 0);
        // Banks are saved from the selected slots: pattern 5 here, and song 2, which edit() left
        // selected.
        seq.setPosition(sequencer_pattern, 5);
        std::ostringstream pattern_bank;
        std::ostringstream song_bank;
        ASSERT_EQ(seq.record()->save_bank(seq.record(), pattern_bank, "  ", sequencer_pattern), 0);
        ASSERT_EQ(seq.record()->save_bank(seq.record(), song_bank, "  ", sequencer_song), 0);
        std::ostringstream nothing;
        // An id that names no bank is refused with 1 and must write nothing.
        EXPECT_EQ(seq.record()->save_bank(seq.record(), nothing, "  ", 3), 1);
        EXPECT_TRUE(nothing.str().empty());

        RecordModule copy(creator, line);
        // A bank is loaded into whatever is selected, so the copy selects the same pattern and
        // song first; both are saved from there again below.
        copy.setPosition(sequencer_pattern, 5);
        copy.setPosition(sequencer_song, 2);
        std::istringstream pattern_in(pattern_bank.str() + "}");
        std::istringstream song_in(song_bank.str() + "}");
        // Drops the reports of the two selections, so that whatever the sink holds afterwards
        // comes from the load.
        copy.sink.clear();
        ASSERT_EQ(copy.record()->load_bank(copy.record(), pattern_in, sequencer_pattern), 0);
        EXPECT_FALSE(copy.sink.reports.empty()); // reported whether exported or not
        ASSERT_EQ(copy.record()->load_bank(copy.record(), song_in, sequencer_song), 0);
        std::ostringstream pattern_again;
        std::ostringstream song_again;
        copy.record()->save_bank(copy.record(), pattern_again, "  ", sequencer_pattern);
        copy.record()->save_bank(copy.record(), song_again, "  ", sequencer_song);
        EXPECT_EQ(pattern_again.str(), pattern_bank.str());
        EXPECT_EQ(song_again.str(), song_bank.str());
    }
}

TEST(SequencerStateText, ALoadedRunningStateRunsAtOnceAndExportedLoadsReport)
{
    RecordModule seq(create_sequencer_sg_s, line);
    seq.exportRecord();
    seq.load("current_state 1\n}");
    // Output 2 has to be high from the first frame, without a start message after the load.
    EXPECT_EQ(seq.run(2, 2)[0], 1.0f);
    std::vector<int> ids = seq.sink.ids();
    ASSERT_GE(ids.size(), 10u);
    // Only the first ten ids are compared, in order, since further reports may follow them.
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 10),
              (std::vector<int>{1, 10, 4, 5, 6, 7, 10001, 10000, 11, 14}));
}
} // namespace
