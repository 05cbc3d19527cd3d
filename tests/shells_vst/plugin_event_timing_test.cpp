// Every note is heard, struck at any frame of any host block at every common rate: from silence, where the
// output stays silent until the note's frame and sounds after it, and over a held chord, where its own
// pitch comes in. A voice put to sleep before its note sounded stayed silent for good.

#include "plugin_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
struct TimingRow
{
    float rate;
    int block;
};

// The frames of two consecutive blocks to strike at: every `stride`th, an odd stride letting the strikes
// fall on other frames of a sub-block in each row, and frames just before the end of the first and the last
// whole 1024 of them, where the synth's sub-block ends and a note's voice woke too late to be heard.
// TW3_EVENT_TIMING_STRIDE=2 strikes every second frame.
std::vector<int64_t> strike_offsets(int block)
{
    const char* forced = std::getenv("TW3_EVENT_TIMING_STRIDE");
    const int64_t stride = forced ? std::max(1, std::atoi(forced)) : std::max(1, (2 * block) / 8) | 1;
    std::vector<int64_t> offsets;
    for (int64_t offset = stride / 2; offset < 2 * block; offset += stride)
        offsets.push_back(offset);
    if (!forced && block >= 512)
        for (const int64_t end : {int64_t{1024}, int64_t{2 * block / 1024 * 1024}})
            for (const int64_t before : {int64_t{34}, int64_t{102}})
                offsets.push_back(end - before);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

double rms(const std::vector<float>& samples, int64_t from, int64_t to)
{
    double sum = 0.0;
    for (int64_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[static_cast<size_t>(i)]) * samples[static_cast<size_t>(i)];
    return std::sqrt(sum / static_cast<double>(std::max<int64_t>(to - from, 1)));
}

// The power of `samples` from..to at `hz`, by the Goertzel recurrence.
double power_at(const std::vector<float>& samples, int64_t from, int64_t to, double hz, double rate)
{
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (int64_t i = from; i < to; ++i)
    {
        const double s0 = samples[static_cast<size_t>(i)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double>(std::max<int64_t>(to - from, 1));
}

// One instance at a row's rate and block size, rendered from the first frame of a round; the left channel
// is kept.
class Player
{
public:
    Player(TestHost& host, const TimingRow& row) : row_(row), out_(row.block)
    {
        plugin_ = host.createInstance();
        if (!plugin_)
            return;
        plugin_->open();
        plugin_->switchOn(row.rate, row.block);
        // The shortest release lets a round end soon after its note; when the note starts does not depend
        // on it.
        for (int32_t i = 0; i < plugin_->effect()->numParams; ++i)
            if (plugin_->getParameterName(i) == "Envelope: Release")
                plugin_->setParameter(i, 0.0f);
    }
    bool ready() const { return plugin_ != nullptr; }

    // Blocks until `frames` of the round are rendered, each with the events due in it.
    void renderUntil(int64_t frames, const std::vector<HostMidiMessage>& events)
    {
        while (static_cast<int64_t>(left_.size()) < frames)
        {
            const int64_t position = static_cast<int64_t>(left_.size());
            std::vector<HostMidiMessage> due;
            for (const HostMidiMessage& e : events)
                if (e.frame >= position && e.frame < position + row_.block)
                    due.push_back({static_cast<int32_t>(e.frame - position), e.status, e.data1, e.data2});
            if (!due.empty())
                plugin_->sendMidi(due);
            plugin_->processReplacing(nullptr, out_.pointers(), row_.block);
            left_.insert(left_.end(), out_.left.begin(), out_.left.end());
        }
    }

    // Ends a round: the round's `key` off, then blocks until its voice has been quiet long enough to sleep
    // again, so that every round starts as the first did.
    void settle(uint8_t key, int64_t quietFrames)
    {
        const int64_t end = static_cast<int64_t>(left_.size());
        renderUntil(end + 1, {{static_cast<int32_t>(end), 0x80, key, 0}});
        int64_t quiet = 0;
        for (int64_t i = 0; quiet < quietFrames && i < static_cast<int64_t>(row_.rate) * 10; i += row_.block)
        {
            const float level = loudness(static_cast<int64_t>(left_.size()) - row_.block);
            quiet = level < 1e-6f ? quiet + row_.block : 0;
            renderUntil(static_cast<int64_t>(left_.size()) + 1, {});
        }
        left_.clear();
    }
    // Ends a round over held notes: the round's `key` off, then `frames` for its voice to fall asleep.
    void rest(uint8_t key, int64_t frames)
    {
        const int64_t end = static_cast<int64_t>(left_.size());
        renderUntil(end + frames, {{static_cast<int32_t>(end), 0x80, key, 0}});
        left_.clear();
    }

    const std::vector<float>& left() const { return left_; }

private:
    float loudness(int64_t from) const
    {
        float peak = 0.0f;
        for (int64_t i = std::max<int64_t>(from, 0); i < static_cast<int64_t>(left_.size()); ++i)
            peak = std::max(peak, std::abs(left_[static_cast<size_t>(i)]));
        return peak;
    }

    TimingRow row_;
    StereoBuffer out_;
    std::unique_ptr<HostedPlugin> plugin_;
    std::vector<float> left_;
};

class PluginNoteTiming : public PluginTest, public ::testing::WithParamInterface<TimingRow>
{
protected:
    // The voices' quiet delay (2000 frames) and the note's own start are over by then: a note that is
    // still sounding there was kept.
    static constexpr int64_t kept_frames = 2560;
};

std::string timing_row_name(const ::testing::TestParamInfo<TimingRow>& info)
{
    return std::to_string(static_cast<int>(info.param.rate)) + "Hz_" + std::to_string(info.param.block);
}

std::vector<TimingRow> timing_rows()
{
    std::vector<TimingRow> rows;
    for (float rate : {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (int block : {1, 64, 256, 1000, 1024, 1500, 2048, 4096, 8192})
            rows.push_back({rate, block});
    return rows;
}

std::string at_frame(int64_t offset)
{
    return "note struck at frame " + std::to_string(offset) + " of the two blocks";
}
} // namespace

// A fresh instance's first note, as a player meets it: the fresh voice's sound rises from silence the
// slowest, and was the one lost when it was woken late in a sub-block.
TEST_P(PluginNoteTiming, AFreshInstancesFirstNoteSoundsFromItsFrameOn)
{
    const TimingRow row = GetParam();
    // A block of silence first, so that the two blocks under test are not the instance's first.
    const int64_t lead = row.block;
    int struck = 0, heard = 0;
    for (const int64_t offset : strike_offsets(row.block))
    {
        Player player(host, row);
        ASSERT_TRUE(player.ready());
        const int64_t frame = lead + offset;
        player.renderUntil(frame + kept_frames + 256, {{static_cast<int32_t>(frame), 0x90, 60, 100}});
        const std::vector<float>& left = player.left();
        ++struck;
        const double before = rms(left, 0, frame);
        const double kept = rms(left, frame + kept_frames, frame + kept_frames + 256);
        if (before == 0.0 && kept > 0.01)
            ++heard;
        else
            ADD_FAILURE() << at_frame(offset) << ": before it " << before << ", " << kept_frames
                          << " frames after it " << kept;
    }
    EXPECT_EQ(heard, struck);
}

TEST_P(PluginNoteTiming, ANoteStruckOverAHeldChordIsHeardInIt)
{
    const TimingRow row = GetParam();
    Player player(host, row);
    ASSERT_TRUE(player.ready());
    // The chord reaches its sustain within the lead-in and holds through every round. The struck note's
    // fundamental (note 73, 554.37 Hz) lies clear of the chord's partials, so it is heard at its own pitch.
    const std::vector<HostMidiMessage> chord = {{0, 0x90, 48, 90}, {0, 0x90, 55, 90}, {0, 0x90, 64, 90}};
    const double pitch = 440.0 * std::pow(2.0, (73 - 69) / 12.0);
    const int64_t window = static_cast<int64_t>(row.rate / 20);
    player.renderUntil(static_cast<int64_t>(row.rate), chord);
    player.rest(73, row.block);
    int struck = 0, heard = 0;
    for (const int64_t offset : strike_offsets(row.block))
    {
        const int64_t frame = window + offset;
        player.renderUntil(frame + kept_frames + window, {{static_cast<int32_t>(frame), 0x90, 73, 100}});
        const std::vector<float>& left = player.left();
        ++struck;
        const double without = power_at(left, 0, window, pitch, row.rate);
        const double with =
            power_at(left, frame + kept_frames, frame + kept_frames + window, pitch, row.rate);
        if (with > 20.0 * without && with > 1e-6)
            ++heard;
        else
            ADD_FAILURE() << at_frame(offset) << ": its pitch's power before it " << without << ", after it "
                          << with;
        // Long enough for the note's voice to fall asleep before the next round.
        player.rest(73, static_cast<int64_t>(row.rate / 10));
    }
    EXPECT_EQ(heard, struck);
}

// A note-off and an all-notes-off end a held note at their frame: it sounds right up to it (late by the
// voice's own path at most) and has died away shortly after, however the blocks fall.
TEST_P(PluginNoteTiming, ANoteEndsAtTheFrameOfItsNoteOffOrAllNotesOff)
{
    const TimingRow row = GetParam();
    Player player(host, row);
    ASSERT_TRUE(player.ready());
    const int64_t lead = static_cast<int64_t>(row.rate / 10);
    const int64_t gone = static_cast<int64_t>(row.rate / 50); // the shortest release is 5 ms
    const std::vector<std::pair<const char*, HostMidiMessage>> ends = {{"note-off", {0, 0x80, 60, 0}},
                                                                       {"all-notes-off", {0, 0xB0, 123, 0}}};
    for (const auto& [name, end] : ends)
    {
        int struck = 0, ended = 0;
        for (const int64_t offset : strike_offsets(row.block))
        {
            const int64_t frame = ((lead + row.block - 1) / row.block) * row.block + offset;
            HostMidiMessage at = end;
            at.frame = static_cast<int32_t>(frame);
            player.renderUntil(frame + gone + 256, {{0, 0x90, 60, 100}, at});
            const std::vector<float>& left = player.left();
            ++struck;
            // A period of the note (4 ms) right before the event.
            const double before = rms(left, frame - static_cast<int64_t>(row.rate / 250), frame);
            const double after = rms(left, frame + gone, frame + gone + 256);
            if (before > 0.01 && after < 0.01 * before)
                ++ended;
            else
                ADD_FAILURE() << name << " at frame " << offset << " of the two blocks: before it " << before
                              << ", after it " << after;
            player.settle(60, 3072);
        }
        EXPECT_EQ(ended, struck) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, PluginNoteTiming, ::testing::ValuesIn(timing_rows()),
                         timing_row_name);
