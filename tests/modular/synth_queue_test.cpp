/*
 * Checks the message queue that carries parameter changes from posting threads to one reader.
 * Single-threaded tests fix the contract: messages leave in push order, are copied whole, and a
 * full or empty queue answers false instead of blocking. The last test then runs one and three
 * producers against a reader and uses the parameter id as a sequence number to show loss,
 * repetition or reordering.
 */
#include "modular/graph/synth_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

// The braces zero the fields not set here, extra among them. Module id 7 is a filler that the
// threaded test replaces with the producer's number.
t_message float_message(int parameterId, float value)
{
    t_message message{};
    message.kind = message_float;
    message.parameter_id = parameterId;
    message.module_id = 7;
    message.value.real = value;
    return message;
}

// Empties the queue and relies on pop answering false once nothing is left, so use it only when no
// producer is still pushing.
std::vector<int> drain_ids(QelSynthQueue& queue)
{
    std::vector<int> ids;
    t_message message{};
    while (queue.pop(message))
        ids.push_back(message.parameter_id);
    return ids;
}

} // namespace

TEST(SynthQueue, KeepsPushOrderAcrossInterleavedPops)
{
    QelSimpleSynthQueue queue;
    for (int id : {1, 2, 3})
        EXPECT_TRUE(queue.push(float_message(id, 0.0f)));
    t_message first{};
    ASSERT_TRUE(queue.pop(first));
    EXPECT_EQ(first.parameter_id, 1);
    // Pushed while 2 and 3 still wait, so 4 must come out behind them.
    EXPECT_TRUE(queue.push(float_message(4, 0.0f)));

    EXPECT_EQ(drain_ids(queue), (std::vector<int>{2, 3, 4}));
}

// A caller may keep using its message after a failed pop, so the old id and value must survive.
TEST(SynthQueue, PopOnEmptyLeavesTheMessageAlone)
{
    QelSimpleSynthQueue queue;
    t_message message = float_message(9, 1.5f);
    EXPECT_FALSE(queue.pop(message));
    EXPECT_EQ(message.parameter_id, 9);
    EXPECT_EQ(message.value.real, 1.5f);
}

TEST(SynthQueue, CopiesTheWholeMessage)
{
    QelSimpleSynthQueue queue;
    t_message sent{};
    sent.kind = message_deferred_call;
    sent.parameter_id = 0;
    sent.module_id = 42;
    sent.value.bits = 0x1122334455667788;
    sent.extra.bits = -3;
    ASSERT_TRUE(queue.push(sent));
    // Changing the sender's copy after the push must not reach the queued message.
    sent.value.bits = 0;

    t_message received{};
    ASSERT_TRUE(queue.pop(received));
    EXPECT_EQ(received.kind, message_deferred_call);
    EXPECT_EQ(received.module_id, 42);
    EXPECT_EQ(received.value.bits, 0x1122334455667788);
    EXPECT_EQ(received.extra.bits, -3);
}

// All capacity places are usable. One pop frees exactly one place: capacity + 1 takes it and
// capacity + 2 is refused. The refused ids must not turn up later, so the drain gives 1 to
// capacity - 1, then capacity + 1.
TEST(SynthQueue, FullQueueRefusesAndRecoversAfterAPop)
{
    QelSimpleSynthQueue queue;
    const int capacity = static_cast<int>(QelSimpleSynthQueue::capacity);
    for (int id = 0; id < capacity; ++id)
        ASSERT_TRUE(queue.push(float_message(id, 0.0f)));
    EXPECT_FALSE(queue.push(float_message(capacity, 0.0f)));

    t_message oldest{};
    ASSERT_TRUE(queue.pop(oldest));
    EXPECT_EQ(oldest.parameter_id, 0);
    EXPECT_TRUE(queue.push(float_message(capacity + 1, 0.0f)));
    EXPECT_FALSE(queue.push(float_message(capacity + 2, 0.0f)));

    std::vector<int> expected;
    for (int id = 1; id < capacity; ++id)
        expected.push_back(id);
    expected.push_back(capacity + 1);
    EXPECT_EQ(drain_ids(queue), expected);
}

// Producers post numbered messages while the reader drains, as the audio thread does block by block; each
// producer's messages must arrive complete, once each and in its order, full queues notwithstanding.
TEST(SynthQueue, ConcurrentProducersAndOneReaderLoseNothing)
{
    for (int producers : {1, 3})
    {
        SCOPED_TRACE(producers);
        // Small enough for a float to hold each sequence number exactly, so the equality test on
        // the value below is sound.
        constexpr int perProducer = 30000;
        QelSimpleSynthQueue queue;
        std::vector<std::thread> threads;
        for (int producer = 0; producer < producers; ++producer)
            threads.emplace_back(
                [&queue, producer]
                {
                    for (int sequence = 0; sequence < perProducer; ++sequence)
                    {
                        t_message message = float_message(sequence, static_cast<float>(sequence));
                        message.module_id = producer;
                        // A refused message is retried until it fits, so the sequence has no gaps
                        // even when producers outrun the reader.
                        while (!queue.push(message))
                            std::this_thread::yield();
                    }
                });

        std::vector<int> nextSequence(producers, 0);
        int received = 0;
        bool intact = true;
        t_message message{};
        // Ends on the count, not on an empty queue, because the queue can be empty for a moment
        // while producers are still at work.
        while (received < producers * perProducer)
        {
            if (!queue.pop(message))
                continue;
            int& expected = nextSequence[message.module_id];
            // Collected in a flag rather than asserted: leaving the test here would destroy
            // threads not yet joined, which ends the whole program.
            intact = intact && message.parameter_id == expected &&
                     message.value.real == static_cast<float>(expected);
            ++expected;
            ++received;
        }
        for (std::thread& thread : threads)
            thread.join();

        EXPECT_TRUE(intact);
        EXPECT_EQ(nextSequence, std::vector<int>(producers, perProducer));
        // Read after the joins, when no push can follow, so anything left would be a duplicate.
        EXPECT_FALSE(queue.pop(message));
    }
}
