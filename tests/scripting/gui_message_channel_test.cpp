/*
 * Exercises a two-way message channel between a GUI endpoint and a synth endpoint, with a bounded
 * ring for each direction. A send only queues bytes; the other endpoint's listener hears them when
 * that endpoint calls deliverMessages. The fixture tests run both ends on one thread to pin down
 * order, refusal and dropping. The GuiChannelThreads tests build their own channel and put the
 * sending and reading ends on different threads, where a sender answers a refusal by trying again.
 */
#include "scripting/controller/gui_message_channel.h"

#include "platform/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Copies each message with its explicit size, so zero bytes inside it survive and nothing points
// into the channel's memory after the callback returns.
class GuiMessageChannelRecordingListener : public QelGUIMessageListener
{
public:
    void messageReceived(const char* data, size_t size) override { messages.emplace_back(data, size); }

    std::vector<std::string> messages;
};

bool send(QelGUICommunicationInterface& endpoint, const std::string& text)
{
    return endpoint.send(text.data(), text.size());
}

class GuiChannel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        guiEnd.setListener(&guiHeard);
        synthEnd.setListener(&synthHeard);
    }

    GuiMessageChannel channel;
    QelSimpleGUICommunicationForGUI guiEnd{channel};
    QelSimpleGUICommunicationForSynth synthEnd{channel};
    GuiMessageChannelRecordingListener guiHeard;
    GuiMessageChannelRecordingListener synthHeard;
};

TEST_F(GuiChannel, MessagesArriveInOrderOnTheOtherSideOnly)
{
    for (const char* text : {"one", "two", "three"})
        EXPECT_TRUE(send(synthEnd, text));
    EXPECT_TRUE(send(guiEnd, "up"));
    EXPECT_TRUE(guiEnd.hasMessages());

    guiEnd.deliverMessages();
    EXPECT_EQ(guiHeard.messages, (std::vector<std::string>{"one", "two", "three"}));
    // "up" is still waiting for the synth here, so hasMessages answers only for the endpoint's own
    // incoming direction.
    EXPECT_FALSE(guiEnd.hasMessages());
    EXPECT_TRUE(synthHeard.messages.empty());

    synthEnd.deliverMessages();
    EXPECT_EQ(synthHeard.messages, std::vector<std::string>{"up"});

    // Each message is delivered once.
    guiEnd.deliverMessages();
    EXPECT_EQ(guiHeard.messages.size(), 3u);
}

TEST_F(GuiChannel, BytesTravelUnchangedIncludingZeros)
{
    // The length of 4 has to be given: built from the literal alone, the string would end at the
    // zero after 'a' and the test would send one byte.
    const std::string binary("a\0b\xff", 4);
    EXPECT_TRUE(send(guiEnd, binary));
    synthEnd.deliverMessages();
    ASSERT_EQ(synthHeard.messages.size(), 1u);
    EXPECT_EQ(synthHeard.messages[0], binary);
}

TEST_F(GuiChannel, EmptyMessagesAreNeitherSentNorDelivered)
{
    EXPECT_FALSE(synthEnd.send("", 0));
    // A null pointer is refused even with a nonzero size, and the empty text above is refused even
    // with a valid pointer.
    EXPECT_FALSE(synthEnd.send(nullptr, 5));
    EXPECT_FALSE(guiEnd.hasMessages());
    guiEnd.deliverMessages();
    EXPECT_TRUE(guiHeard.messages.empty());
}

TEST_F(GuiChannel, WithoutAListenerWaitingMessagesAreDropped)
{
    send(synthEnd, "lost");
    guiEnd.setListener(nullptr);
    // Delivering with no listener empties the queue instead of keeping it, so the listener
    // attached again below never hears "lost".
    guiEnd.deliverMessages();
    EXPECT_FALSE(guiEnd.hasMessages());

    guiEnd.setListener(&guiHeard);
    guiEnd.deliverMessages();
    EXPECT_TRUE(guiHeard.messages.empty());
    send(synthEnd, "kept");
    guiEnd.deliverMessages();
    EXPECT_EQ(guiHeard.messages, std::vector<std::string>{"kept"});
}

TEST_F(GuiChannel, AnEndpointMadeLaterSkipsWhatWasSentBefore)
{
    // The fixture's endpoints already exist, so a new channel is needed to send something before
    // its GUI endpoint is constructed.
    GuiMessageChannel fresh;
    QelSimpleGUICommunicationForSynth synth(fresh);
    send(synth, "before the editor opened");
    QelSimpleGUICommunicationForGUI gui(fresh);
    gui.setListener(&guiHeard);
    EXPECT_FALSE(gui.hasMessages());
    send(synth, "after");
    gui.deliverMessages();
    EXPECT_EQ(guiHeard.messages, std::vector<std::string>{"after"});
}

TEST_F(GuiChannel, AFullRingRefusesTheNewestAndKeepsEveryWaitingMessage)
{
    // Only placeCount - 1 messages fit; one place of the ring always stays unfilled.
    const uint32_t room = GuiMessageRing::placeCount - 1;
    for (uint32_t i = 0; i < room; ++i)
        ASSERT_TRUE(send(synthEnd, std::to_string(i))) << i;
    EXPECT_FALSE(send(synthEnd, "overflow"));
    EXPECT_EQ(channel.toGui.waitingCount(), room);

    guiEnd.deliverMessages();
    ASSERT_EQ(guiHeard.messages.size(), room);
    for (uint32_t i = 0; i < room; ++i)
        ASSERT_EQ(guiHeard.messages[i], std::to_string(i));

    // Reading frees the places again; the other direction was never affected.
    EXPECT_TRUE(send(synthEnd, "again"));
    EXPECT_TRUE(send(guiEnd, "other way"));
}

TEST_F(GuiChannel, OrderHoldsAcrossTheWrapOfTheRing)
{
    // The numbers run on across the rounds, from 0 to 4899, so a message lost, repeated or swapped
    // shows up as a mismatch at the first wrong one.
    int next = 0;
    int expected = 0;
    for (int round = 0; round < 7; ++round)
    {
        for (int i = 0; i < 700; ++i)
            ASSERT_TRUE(send(guiEnd, std::to_string(next++)));
        synthEnd.deliverMessages();
        for (const std::string& message : synthHeard.messages)
            ASSERT_EQ(message, std::to_string(expected++));
        // Without this the second round would compare message "0" with the expected 700.
        synthHeard.messages.clear();
    }
    EXPECT_EQ(expected, next);
}

// The editor's thread sends while the controller's worker reads, with no lock between them but the ring's.
TEST(GuiChannelThreads, AWriterAndAReaderOnTwoThreadsLoseNothingAndKeepOrder)
{
    constexpr int total = 200000;
    GuiMessageChannel channel;
    QelSimpleGUICommunicationForGUI gui(channel);
    QelSimpleGUICommunicationForSynth synth(channel);
    GuiMessageChannelRecordingListener heard;
    synth.setListener(&heard);

    std::thread writer(
        [&]
        {
            for (int i = 0; i < total; ++i)
            {
                const std::string text = std::to_string(i);
                // A full ring refuses the send, and the same text is offered again until it is
                // taken, so a refusal delays a message but never skips a number.
                while (!gui.send(text.data(), text.size()))
                    std::this_thread::yield();
            }
        });
    while (heard.messages.size() < static_cast<size_t>(total))
    {
        synth.deliverMessages();
        std::this_thread::yield();
    }
    writer.join();

    // One more delivery after the writer has ended would bring in any surplus message, which the
    // exact size check then catches.
    synth.deliverMessages();
    ASSERT_EQ(heard.messages.size(), static_cast<size_t>(total));
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(heard.messages[i], std::to_string(i));
}

// A reader dozing outside the process's watch, which only a wake can end, is woken by the message the editor
// sends it.
TEST(GuiChannelThreads, AMessageWakesTheReaderThatAskedForIt)
{
    GuiMessageChannel channel;
    QelSimpleGUICommunicationForGUI gui(channel);
    QelSimpleGUICommunicationForSynth synth(channel);
    GuiMessageChannelRecordingListener heard;
    synth.setListener(&heard);
    WatchedDoze reader([] { return 0u; });
    // Registered before the sleeper starts, so the send below already finds a reader to wake.
    synth.wakeOnArrival(&reader);
    // Bounded only so that a fault fails the test instead of hanging it.
    constexpr unsigned longestMs = 60000;
    std::thread sleeper(
        [&]
        {
            reader.doze(0, longestMs);
            synth.deliverMessages();
        });
    // Sending before the reader dozes would prove nothing, as the message could then be found
    // without any wake.
    while (!reader.dozing())
        std::this_thread::yield();
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(send(gui, "hello"));
    sleeper.join();
    // The message would be delivered even if the doze ran to its full 60 s; finishing within 30 s
    // is what shows that the wake ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(longestMs / 2));
    EXPECT_EQ(heard.messages, std::vector<std::string>{"hello"});
    // reader is declared after synth and so destroyed before it; the pointer is withdrawn while
    // both still exist.
    synth.wakeOnArrival(nullptr);
}

// Several threads may send towards the GUI (worker, audio and host threads); their sends are serialised.
TEST(GuiChannelThreads, ConcurrentSendersEachKeepTheirOwnOrder)
{
    constexpr int senders = 3;
    constexpr int perSender = 20000;
    GuiMessageChannel channel;
    QelSimpleGUICommunicationForSynth synth(channel);
    QelSimpleGUICommunicationForGUI gui(channel);
    GuiMessageChannelRecordingListener heard;
    gui.setListener(&heard);

    std::vector<std::thread> threads;
    // s is captured by value because the loop changes it while the threads are already running.
    for (int s = 0; s < senders; ++s)
        threads.emplace_back(
            [&, s]
            {
                for (int i = 0; i < perSender; ++i)
                {
                    const std::string text = std::to_string(s) + ":" + std::to_string(i);
                    while (!synth.send(text.data(), text.size()))
                        std::this_thread::yield();
                }
            });
    while (heard.messages.size() < static_cast<size_t>(senders * perSender))
    {
        gui.deliverMessages();
        std::this_thread::yield();
    }
    for (std::thread& thread : threads)
        thread.join();

    // Senders may interleave freely, but each one's numbers must count up from 0: "1:5" is right
    // only when nextOf[1] is 5.
    std::vector<int> nextOf(senders, 0);
    for (const std::string& message : heard.messages)
    {
        const size_t colon = message.find(':');
        const int s = std::stoi(message.substr(0, colon));
        ASSERT_EQ(std::stoi(message.substr(colon + 1)), nextOf[s]++) << message;
    }
    EXPECT_EQ(nextOf, std::vector<int>(senders, perSender));
}
} // namespace
