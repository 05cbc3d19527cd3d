/*
 * Checks the lookup tables that turn a menu index, a MIDI position or a ratio into a musical
 * length, and the record that turns a tempo into a position in beats. The division and ratio
 * tables are compared entry by entry, then the conversions are tried at their edges: out-of-range,
 * tied and NaN input. Index order matters throughout, since labels, factors and ratios are matched
 * by index alone.
 */
#include "modular/dsp/tempo_sync.h"
#include "modular/dsp/transport_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

TEST(TempoSyncDivisions, TableHoldsTheLabelsAndLengthsInIndexOrder)
{
    struct Division
    {
        const char* label;
        float beats;
    };
    // Lengths are in beats with four to the bar, so "1" is 4 and "16" is 64. Off also has a
    // length, 4, so a length alone does not tell that sync is off.
    const Division expected[] = {
        {"Off", 4.0f},         {"16d", 96.0f},       {"16", 64.0f},        {"16t", 42.666668f},
        {"8d", 48.0f},         {"8", 32.0f},         {"8t", 21.333334f},   {"4d", 24.0f},
        {"4", 16.0f},          {"4t", 10.666667f},   {"2d", 12.0f},        {"2", 8.0f},
        {"2t", 5.3333335f},    {"1d", 6.0f},         {"1", 4.0f},          {"1t", 2.6666667f},
        {"1/2d", 3.0f},        {"1/2", 2.0f},        {"1/2t", 1.3333334f}, {"1/4d", 1.5f},
        {"1/4", 1.0f},         {"1/4t", 0.6666667f}, {"1/8d", 0.75f},      {"1/8", 0.5f},
        {"1/8t", 0.33333334f},
    };
    ASSERT_EQ(tempo_sync_factor_count(), 25.0f);
    for (int i = 0; i < tempo_sync_division_count; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_STREQ(tempo_sync_labels()[i], expected[i].label);
        EXPECT_EQ(tempo_sync_factors()[i], expected[i].beats);
    }
}

TEST(TempoSyncDivisions, DottedAndTripletValuesFollowTheirPlainValue)
{
    // After Off at index 0 the table runs in threes: dotted, plain, triplet. The plain values
    // stand at 2, 5, up to 23, so plain + 1 ends at 24, the last index.
    for (int plain = 2; plain < tempo_sync_division_count; plain += 3)
    {
        SCOPED_TRACE(tempo_sync_labels()[plain]);
        EXPECT_FLOAT_EQ(tempo_sync_factors()[plain - 1], 1.5f * tempo_sync_factors()[plain]);
        EXPECT_FLOAT_EQ(tempo_sync_factors()[plain + 1], tempo_sync_factors()[plain] * 2.0f / 3.0f);
    }
}

TEST(TempoSyncDivisions, LabelTextPadsEveryLabelToFourCharactersInQuotes)
{
    const std::string text = tempo_sync_label_text();
    EXPECT_EQ(text, "\"Off 16d 16  16t 8d  8   8t  4d  4   4t  2d  2   2t  1d  1   1t  1/2d1/2 1/2t1/4d1/4 "
                    "1/4t1/8d1/8 1/8t\"");
    // Adding four spaces and cutting at four characters turns "16" into "16" and two spaces and
    // leaves "1/2d" whole. The 25 labels of 4 characters and the two quotes make 102.
    std::string built = "\"";
    for (int i = 0; i < tempo_sync_division_count; ++i)
        built += (std::string(tempo_sync_labels()[i]) + "    ").substr(0, 4);
    EXPECT_EQ(text, built + "\"");
    EXPECT_EQ(text.size(), 102u);
}

TEST(SyncRatios, TableHoldsTripletPlainAndDottedValues)
{
    // The groups of three overlap, so the values do not ascend: 3/16 comes before the smaller 1/6.
    // A search that assumes sorted entries would fail on this table.
    const float expected[sync_ratio_count] = {
        1.0f / 12, 1.0f / 8, 3.0f / 16, 1.0f / 6, 0.25f,    0.375f,    1.0f / 3, 0.5f,
        0.75f,     2.0f / 3, 1.0f,      1.5f,     4.0f / 3, 2.0f,      3.0f,     8.0f / 3,
        4.0f,      6.0f,     16.0f / 3, 8.0f,     12.0f,    32.0f / 3, 16.0f,    24.0f,
    };
    for (int i = 0; i < sync_ratio_count; ++i)
        EXPECT_EQ(sync_ratio_table()[i], expected[i]) << i;
}

TEST(SyncRatios, MidiPositionsQuantiseToIndices)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each index covers 127 / 24, about 5.29, of the MIDI range, rounded down: 5.2 * 24 / 127 is
    // 0.98 and gives 0, while 5.3 gives 1.002 and 1. At 127 the result would be 24, so it is held
    // to 23.
    const struct
    {
        float midi;
        int index;
    } cases[] = {{127.0f, 23}, {-3.0f, 0},  {5.3f, 1},   {0.0f, 0}, {5.2f, 0},
                 {126.0f, 23}, {63.5f, 12}, {1e30f, 23}, {nan, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(sync_ratio_index_from_midi(c.midi), c.index) << c.midi;
}

TEST(SyncRatios, IndexCentresMapBackToTheirIndex)
{
    EXPECT_FLOAT_EQ(midi_from_sync_ratio_index(0), 63.5f / 24.0f);
    EXPECT_FLOAT_EQ(midi_from_sync_ratio_index(23), (23.0f * 127.0f + 63.5f) / 24.0f);
    for (int i = 0; i < sync_ratio_count; ++i)
        EXPECT_EQ(sync_ratio_index_from_midi(midi_from_sync_ratio_index(i)), i);
    EXPECT_EQ(midi_from_sync_ratio_index(-4), midi_from_sync_ratio_index(0));
    EXPECT_EQ(midi_from_sync_ratio_index(99), midi_from_sync_ratio_index(23));
}

TEST(SyncRatios, NearestRatioPrefersTheLowerIndexOnTies)
{
    for (int i = 0; i < sync_ratio_count; ++i)
        EXPECT_EQ(nearest_sync_ratio_index(sync_ratio_table()[i]), i);
    EXPECT_EQ(nearest_sync_ratio_index(0.0f), 0);
    EXPECT_EQ(nearest_sync_ratio_index(20.0f), 22); // halfway between 16 and 24
    EXPECT_EQ(nearest_sync_ratio_index(1000.0f), 23);
    EXPECT_EQ(nearest_sync_ratio_index(-1.0f), 0);
    EXPECT_EQ(nearest_sync_ratio_index(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(TransportRecord, DefaultsToStoppedAtTheStartAt120)
{
    const TransportRecord transport;
    EXPECT_FALSE(transport.playing);
    EXPECT_EQ(transport.position, 0.0);
    EXPECT_EQ(transport.tempo, 120.0);
}

TEST(TransportRecord, ConvertsTempoIntoBeatLengthAndPosition)
{
    TransportRecord transport;
    transport.position = 1.5;
    EXPECT_EQ(transport.samplesPerBeat(44100.0f), 22050.0f);
    EXPECT_EQ(transport.positionAfter(0, 44100.0f), 1.5);
    EXPECT_EQ(transport.positionAfter(22050, 44100.0f), 2.5);
    // The expected advance is divided in float and only then widened; dividing in double would
    // give a slightly different number and fail the exact comparison.
    EXPECT_EQ(transport.positionAfter(512, 48000.0f), 1.5 + static_cast<double>(512.0f / 24000.0f));
}

TEST(TransportRecord, TempoOrRateWithoutBeatLengthLeavesThePositionAlone)
{
    // The last tempo is positive, but its beat would last about 2.6e46 samples at 44100, more than
    // a float can hold, so it must count as having no beat length, like the zero, negative and NaN
    // ones.
    const double tempos[] = {0.0, -90.0, std::numeric_limits<double>::quiet_NaN(), 1e-40};
    for (double tempo : tempos)
    {
        TransportRecord transport;
        transport.tempo = tempo;
        transport.position = 7.25;
        EXPECT_EQ(transport.samplesPerBeat(44100.0f), 0.0f) << tempo;
        EXPECT_EQ(transport.positionAfter(1024, 44100.0f), 7.25) << tempo;
    }
    TransportRecord transport;
    EXPECT_EQ(transport.samplesPerBeat(0.0f), 0.0f);
    EXPECT_EQ(transport.positionAfter(1024, 0.0f), 0.0);
}
