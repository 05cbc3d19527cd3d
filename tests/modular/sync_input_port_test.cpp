/*
 * Checks how a sync input port moves its beat position from block to block. Each advance makes the
 * old next state current, then adds frames / rate * tempo / 60 beats to next, so a block's start
 * and end are both known. A host-driven port first takes the tempo and, while the host plays, the
 * position from the transport record it was given.
 */
#include "modular/graph/sync_input_port.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

TEST(SyncInputPortTest, FreePortRunsAtItsTempo)
{
    CSyncInputPort port;
    EXPECT_FALSE(port.isHostDriven());
    EXPECT_FALSE(port.followsHost());
    // One second at 120 beats per minute is 120 / 60 = 2 beats; the half second below adds one
    // more.
    port.advance(44100, 44100.0f);
    EXPECT_DOUBLE_EQ(port.current.position, 0.0);
    EXPECT_DOUBLE_EQ(port.next.position, 2.0);
    EXPECT_FLOAT_EQ(port.current.tempo, 120.0f);
    port.advance(22050, 44100.0f);
    EXPECT_DOUBLE_EQ(port.current.position, 2.0);
    EXPECT_DOUBLE_EQ(port.next.position, 3.0);
}

TEST(SyncInputPortTest, NoUsableBeatLengthLeavesThePositionAlone)
{
    CSyncInputPort port;
    // With a zero rate, and below with a zero tempo, no beat length can be worked out, so nothing
    // is added.
    port.advance(1000, 0.0f);
    EXPECT_DOUBLE_EQ(port.next.position, 0.0);
    port.next.tempo = 0.0f;
    port.advance(1000, 44100.0f);
    EXPECT_DOUBLE_EQ(port.next.position, 0.0);
}

TEST(SyncInputPortTest, HostPortFollowsAPlayingTransportAndRunsOnWhenStopped)
{
    QelSyncInputPort port;
    EXPECT_TRUE(port.isHostDriven());
    EXPECT_TRUE(port.isAvailable());
    port.advance(44100, 44100.0f); // no record yet: runs freely

    TransportRecord record;
    record.playing = false;
    record.position = 8.0;
    record.tempo = 60.0;
    port.setTransport(&record);
    // A stopped host gives only its tempo: the position goes on from the 2.0 left by the free
    // block and gains one beat at 60, and the host's 8.0 is ignored.
    port.advance(44100, 44100.0f);
    EXPECT_DOUBLE_EQ(port.current.position, 2.0);
    EXPECT_FALSE(port.current.playing);
    EXPECT_FLOAT_EQ(port.current.tempo, 60.0f);
    EXPECT_DOUBLE_EQ(port.next.position, 3.0);

    record.playing = true;
    // The port reads the record through its pointer, so changing the record in place is enough to
    // make the position jump to 8.0.
    port.advance(44100, 44100.0f);
    EXPECT_TRUE(port.current.playing);
    EXPECT_DOUBLE_EQ(port.current.position, 8.0);
    EXPECT_DOUBLE_EQ(port.next.position, 9.0);
}

TEST(SyncInputPortTest, HostValuesThatAreNotNumbersKeepThePortsOwn)
{
    QelSyncInputPort port;
    TransportRecord record;
    record.playing = true;
    record.position = std::numeric_limits<double>::quiet_NaN();
    record.tempo = 0.0;
    port.setTransport(&record);
    // Tempo and position are refused one by one: zero is no tempo and NaN no position, so the
    // port's 120 and 0.0 stand.
    port.advance(44100, 44100.0f);
    EXPECT_FLOAT_EQ(port.current.tempo, 120.0f);
    EXPECT_DOUBLE_EQ(port.current.position, 0.0);
    EXPECT_DOUBLE_EQ(port.next.position, 2.0);
}

} // namespace
