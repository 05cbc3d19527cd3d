/*
 * Enters songs into a CV song sequencer through its editor messages, plays them on an external
 * clock and compares the pattern slots reported along the way. SongBench makes each pattern one
 * step long, so each report under the pattern id marks one pass of a song entry. Entries number
 * patterns from 1 with 0 for none, while the reports carry slots from 0. Other tests edit the song
 * through the scrolled window of rows and read the record's song directly.
 */
#include "modules/sequencer/pattern_sequencer.h"
#include "modules/sequencer/song.h"

#include "sequencer_runner.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
// Has to agree with the runner's external clock: one tick every two frames, so 60 ticks make a
// step.
constexpr int song_frames_per_step = 120;

struct Entry
{
    int pattern; // slot + 1, 0 for none
    // 1 opens a loop and 2 closes it; 0 marks nothing.
    int loop_mark;
    // Total passes through the loop, the first included; used only on the entry that opens the
    // loop.
    int loop_count;
    // Total passes of the entry, so 2 plays it twice; the editor's column holds one less.
    int repeat;
    // 0 leaves the play mode alone; otherwise one more than the mode's position in the selector,
    // so 2 asks for backward play.
    int mode_change;
};

// A CV song sequencer whose first eight patterns are one step long, so that every pass is one step, with a
// song entered through the editor's rows.
class SongBench : public SequencerRunner
{
public:
    SongBench() : SequencerRunner(create_sequencer_cv_s)
    {
        useExternalClock();
        // Selecting comes first, since the loop button acts on the selected pattern; pressing
        // button 0 ends the loop at the first step.
        for (int slot = 0; slot < 8; ++slot)
        {
            setPosition(sequencer_pattern, slot);
            setPosition(sequencer_loop_buttons, 1);
        }
        // Puts the selection back on slot 0, so that step edits made later by a test land in the
        // first pattern.
        setPosition(sequencer_pattern, 0);
    }

    void enter(const std::vector<Entry>& entries)
    {
        // Row ids are relative to the view, so row equals entry index only while the view is 0, as
        // it is on a new bench.
        for (size_t row = 0; row < entries.size(); ++row)
        {
            const Entry& e = entries[row];
            const int r = static_cast<int>(row);
            setPosition(song_pattern_column + r, e.pattern);
            setPosition(song_loop_mark_column + r, e.loop_mark);
            // The count must follow its mark: setting a start mark resets the count to 1, and a
            // count sent to an entry without a start mark is dropped.
            if (e.loop_mark == loop_start_mark)
                setPosition(song_loop_count_column + r, e.loop_count);
            setPosition(song_repeat_column + r, e.repeat - 1);
            setPosition(song_mode_column + r, e.mode_change);
        }
    }

    // The pattern slots the song steps took, in order: `count` of them.
    std::vector<int> playSong(int count)
    {
        setPosition(sequencer_mode, 1);
        // Cleared after the mode switch and before the start, so that only reports from starting
        // and playing are collected.
        sink.clear();
        start();
        // One entry more is taken than steps are played: 3 reports need only 240 frames.
        play(song_frames_per_step * (count - 1), 4);
        std::vector<int> taken;
        for (const RecordedReport& report : sink.under(sequencer_pattern))
            taken.push_back(report.integer);
        return taken;
    }

    // A live reference into the record, so it shows edits made after the call, but it stays with
    // the song that was current when it was taken.
    t_song& song() { return current_song(sequencer_of(record())); }
    int answer(int id)
    {
        t_message message{};
        // A refused id fails the test but does not stop it; the value returned is then 0 from the
        // empty message.
        EXPECT_TRUE(get(id, message)) << id;
        return message.value.integer;
    }
};

TEST(Song, LoopsAndRepeatsPlayInOrderAndTheSongStartsAgain)
{
    SongBench bench;
    bench.enter({{1, 0, 0, 2, 0}, {2, 1, 3, 1, 0}, {3, 0, 0, 1, 0}, {4, 2, 0, 1, 0}});
    EXPECT_EQ(bench.song().last, 3);
    // Slot 0 plays twice, the loop over slots 1 to 3 runs three times, which makes 11 passes, and
    // the remaining 5 come from the song starting over.
    EXPECT_EQ(bench.playSong(16), (std::vector<int>{0, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 1, 2, 3}));
}

TEST(Song, TheLoopStartEntryKeepsTheRepeatPassOfTheLoopEnd)
{
    struct Case
    {
        int start_repeat;
        int end_repeat;
        std::vector<int> expected;
    } cases[] = {
        {1, 3, {1, 2, 2, 2, 1, 2, 2, 2, 1, 2}},
        {3, 1, {1, 1, 1, 2, 1, 1, 1, 2, 1, 1}},
    };
    for (const Case& c : cases)
    {
        SongBench bench;
        // Each loop pass gives both entries their full repeats. With repeats 1 and 3 a pass is 1,
        // 2, 2, 2; two of them fill eight places and the last two belong to the restarted song.
        bench.enter({{2, 1, 2, c.start_repeat, 0}, {3, 2, 0, c.end_repeat, 0}});
        EXPECT_EQ(bench.playSong(static_cast<int>(c.expected.size())), c.expected) << c.start_repeat;
    }
}

TEST(Song, OnceStopsAtTheEndOfTheSong)
{
    SongBench bench;
    bench.enter({{1, 0, 0, 1, 0}, {2, 0, 0, 2, 0}});
    bench.setPosition(sequencer_once, 1);
    bench.setPosition(sequencer_mode, 1);
    bench.start();
    // The song is three passes long (one of entry 0, two of entry 1), so eight steps run well past
    // its end. Output 2 is high while the sequencer runs.
    const std::vector<float> running = bench.play(song_frames_per_step * 8, 2);
    EXPECT_EQ(running.back(), 0.0f);
    std::vector<int> taken;
    for (const RecordedReport& report : bench.sink.under(sequencer_pattern))
        taken.push_back(report.integer);
    // The reset after the end rewinds the song, and the pass started before the stop reaches the next clock
    // edge takes entry 0 again without playing it.
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 1, 0}));
}

TEST(Song, AnEmptySongPlaysTheSparePattern)
{
    SongBench bench;
    // Slot 0 gets a nonzero voltage on its only step, so falling back to it instead of the spare
    // pattern would show on the CV output.
    bench.setPosition(cv_values, 127); // pattern A1 would sound
    bench.setPosition(sequencer_mode, 1);
    bench.start();
    const std::vector<float> cv = bench.play(song_frames_per_step * 4, 4);
    EXPECT_EQ(cv.back(), 0.0f); // 64 on every spare step: 0 V
    EXPECT_EQ(sequencer_of(bench.record()).current_pattern, spare_pattern);
}

TEST(Song, AModeChangeEntrySetsThePlayModeAndRdm2ChangesNothing)
{
    SongBench bench;
    // Entry 0 asks for backward play and entry 1 for RDM2, which a song entry may not select; the
    // mode answered at the end must still be the one from entry 0.
    bench.enter({{1, 0, 0, 1, 2}, {2, 0, 0, 1, 5}});
    bench.playSong(3);
    const std::vector<RecordedReport> modes = bench.sink.under(sequencer_play_mode);
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.front().integer, play_backward);
    EXPECT_EQ(bench.answer(sequencer_play_mode), play_backward);
}

TEST(Song, ScrollingStaysInTheWindowAndReportsTheView)
{
    SongBench bench;
    bench.setPosition(song_scroll_up, 1);
    EXPECT_EQ(bench.song().view, 0);
    bench.setPosition(song_scroll_bar, 990);
    bench.sink.clear();
    bench.setPosition(song_scroll_down, 1);
    // 990 is the highest view. Scrolling down there moves nothing but still reports the view, so
    // the panel's bar is put back in place.
    EXPECT_EQ(bench.song().view, 990);
    ASSERT_FALSE(bench.sink.under(song_scroll_bar).empty());
    EXPECT_EQ(bench.sink.under(song_scroll_bar).front().integer, 990);
    for (int view : {-20, 5000})
    {
        bench.setPosition(song_scroll_bar, view);
        EXPECT_GE(bench.song().view, 0);
        EXPECT_LE(bench.song().view, 990);
    }
}

TEST(Song, TheRefreshReportsCountersAndRowsInOrder)
{
    SongBench bench;
    bench.sink.clear();
    bench.setPosition(song_scroll_bar, 3);
    std::vector<int> expected;
    // The order is part of the check: six counters first, then six columns of nine rows each,
    // column by column, 60 reports in all.
    for (int id = 1000; id <= 1005; ++id)
        expected.push_back(id);
    for (int column : {304, 320, 336, 352, 384, 416})
        for (int row = 0; row < 9; ++row)
            expected.push_back(column + row);
    EXPECT_EQ(bench.sink.ids(), expected);
    // Row numbers are view plus row: 3 + 2.
    EXPECT_EQ(bench.answer(song_row_numbers + 2), 5);
}

TEST(Song, InsertThenDeleteGivesTheSongBackWithOneMoreEntry)
{
    SongBench bench;
    bench.enter({{1, 0, 0, 1, 0}, {2, 0, 0, 3, 0}, {3, 0, 0, 1, 0}});
    bench.setPosition(song_scroll_bar, 1);
    // Insert and delete act on the entry at the top of the view, here entry 1; the insert leaves
    // it empty and moves the old one to index 2.
    bench.setPosition(song_insert, 1);
    EXPECT_EQ(bench.song().entries[1].pattern, 0);
    EXPECT_EQ(bench.song().entries[2].pattern, 2);
    bench.setPosition(song_delete, 1);
    EXPECT_EQ(bench.song().entries[1].pattern, 2);
    EXPECT_EQ(bench.song().entries[1].repeat, 3);
    EXPECT_EQ(bench.song().entries[2].pattern, 3);
    // The last index was 2, the insert raised it to 3, and the delete does not lower it again.
    EXPECT_EQ(bench.song().last, 3);
}

TEST(Song, EditsAtTheEndOfTheSongStayWithinItsThousandEntries)
{
    SongBench bench;
    bench.setPosition(song_scroll_bar, 990);
    bench.setPosition(song_pattern_column + 9, 5); // entry 999
    EXPECT_EQ(bench.song().last, 999);
    bench.setPosition(song_pattern_column + 15, 5); // past the end: ignored
    // Row 12 at view 990 would be entry 1002.
    bench.setPosition(song_repeat_column + 12, 5);
    EXPECT_EQ(bench.song().last, 999);

    // An insert at a song whose last entry is 999 keeps the saved part within the song.
    bench.setPosition(song_insert, 1);
    EXPECT_EQ(bench.song().last, 999);
    const std::string saved = bench.saved();
    EXPECT_TRUE(saved_after_round_trip(bench, create_sequencer_cv_s, "44100 1024 copy") == saved);

    // A pattern beyond the slots is held at the last one.
    bench.setPosition(song_pattern_column, 500);
    // 33 is the 32 slots plus one, because entries count patterns from 1.
    EXPECT_LE(bench.song().entries[990].pattern, 33);
}

TEST(Song, SongAndPatternSelectionFollowTheRunningState)
{
    SongBench bench;
    bench.setPosition(sequencer_song, 3);
    EXPECT_EQ(bench.answer(sequencer_song), 3);
    // There are eight songs, so 99 is held at index 7.
    bench.setPosition(sequencer_song, 99);
    EXPECT_EQ(bench.answer(sequencer_song), 7);
    bench.setPosition(sequencer_song, 0);
    bench.setPosition(sequencer_mode, 1);
    bench.start();
    bench.play(song_frames_per_step * 2, 4);
    // While a song is running, the request leaves the current song as it is, hence the answer 0.
    bench.setPosition(sequencer_song, 2);
    EXPECT_EQ(bench.answer(sequencer_song), 0);
    const int playing = sequencer_of(bench.record()).current_pattern;
    bench.setPosition(sequencer_pattern, 5);
    // In a running song, choosing a pattern moves only the one being edited (get_pattern), not the
    // one being played.
    EXPECT_EQ(sequencer_of(bench.record()).get_pattern, 5);
    EXPECT_EQ(sequencer_of(bench.record()).current_pattern, playing);
}

TEST(Song, PlayFromViewMovesStartAndPosition)
{
    SongBench bench;
    bench.enter({{1, 0, 0, 1, 0}, {2, 0, 0, 1, 0}, {3, 0, 0, 1, 0}});
    bench.setPosition(song_scroll_bar, 2);
    bench.setPosition(song_play_from_view, 1);
    EXPECT_EQ(bench.song().start, 2);
    EXPECT_EQ(bench.song().position, 2);
    // The song now runs from entry 2 to its end and starts again there.
    EXPECT_EQ(bench.playSong(3), (std::vector<int>{2, 2, 2}));
}

// A patch may hold any int as an entry's repeat; the row and the counter answer it less one, held at the
// lowest int.
TEST(Song, ARepeatAtTheLowestIntReadsBackAtTheLowestInt)
{
    SongBench bench;
    // The song line holds view, last and start, then five numbers per entry: pattern, loop mark,
    // loop count, repeat, mode change. The repeat is the seventh number, and taking one from it
    // would overflow an int.
    bench.load("songs 1\n0 0 0 1 0 0 -2147483648 0\n}\n");
    EXPECT_EQ(bench.answer(song_repeat_column), INT_MIN);
    bench.playSong(2);
    EXPECT_EQ(bench.answer(song_repeat_total_shown), INT_MIN);
}

TEST(Song, LoopMarksSetTheirCountAndReportIt)
{
    SongBench bench;
    bench.setPosition(song_loop_mark_column + 2, loop_start_mark);
    EXPECT_EQ(bench.song().entries[2].loop_count, 1);
    ASSERT_FALSE(bench.sink.under(song_loop_count_column + 2).empty());
    EXPECT_EQ(bench.sink.under(song_loop_count_column + 2).back().integer, 1);
    bench.setPosition(song_loop_count_column + 2, 0);
    // A loop start has at least one pass, so a count of 0 is raised to 1.
    EXPECT_EQ(bench.song().entries[2].loop_count, 1);
    bench.setPosition(song_loop_count_column + 2, 7);
    EXPECT_EQ(bench.song().entries[2].loop_count, 7);
    bench.setPosition(song_loop_mark_column + 2, loop_end_mark);
    EXPECT_EQ(bench.song().entries[2].loop_count, 0);
    bench.sink.clear();
    bench.setPosition(song_loop_count_column + 2, 4);
    EXPECT_EQ(bench.song().entries[2].loop_count, 0);
    // The refused count is answered with the value kept, so the panel does not go on showing the
    // 4.
    EXPECT_EQ(bench.sink.under(song_loop_count_column + 2).back().integer, 0);
}
} // namespace
