/*
 * Passes byte strings between two endpoints through a pair of one-way rings. push fills the place
 * at the write position and then publishes it; takeWaiting moves out everything up to that
 * position and then releases the places. Each endpoint pushes into one ring and, in
 * deliverMessages, hands what it takes from the other to its listener.
 */
#include "scripting/controller/gui_message_channel.h"

#include "platform/locks.h"
#include "platform/threads.h"

namespace
{
uint32_t next_place(uint32_t index)
{
    return (index + 1) % GuiMessageRing::placeCount;
}
} // namespace

GuiMessageRing::GuiMessageRing() : writeLock_(critical_section_new()) {}

GuiMessageRing::~GuiMessageRing()
{
    critical_section_free(writeLock_);
}

bool GuiMessageRing::push(const char* data, size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    CriticalSectionScope scope(writeLock_);
    const uint32_t write = writeIndex_.load(std::memory_order_relaxed);
    // One place stays empty, so that equal positions can only mean an empty ring.
    const uint32_t next = next_place(write);
    // The reader's release of its position is what frees the place we are about to fill.
    if (next == readIndex_.load(std::memory_order_acquire))
        return false;
    slots_[write].assign(data, size);
    writeIndex_.store(next, std::memory_order_release);
    // The wake follows the store, so a woken reader finds the message. The lock makes
    // wakeOnArrival wait for a push still using the old pointer.
    if (arrivalWake_)
        arrivalWake_->wake();
    return true;
}

void GuiMessageRing::wakeOnArrival(WatchedDoze* reader)
{
    CriticalSectionScope scope(writeLock_);
    arrivalWake_ = reader;
}

bool GuiMessageRing::hasWaiting() const
{
    return writeIndex_.load(std::memory_order_acquire) != readIndex_.load(std::memory_order_relaxed);
}

size_t GuiMessageRing::waitingCount() const
{
    const uint32_t write = writeIndex_.load(std::memory_order_acquire);
    const uint32_t read = readIndex_.load(std::memory_order_relaxed);
    // Adding placeCount keeps the unsigned difference from wrapping: write 2 and read 1020 give
    // 1026 - 1020 = 6.
    return (write + placeCount - read) % placeCount;
}

void GuiMessageRing::takeWaiting(std::vector<std::string>& out)
{
    out.clear();
    const uint32_t write = writeIndex_.load(std::memory_order_acquire);
    uint32_t read = readIndex_.load(std::memory_order_relaxed);
    for (; read != write; read = next_place(read))
        out.push_back(std::move(slots_[read]));
    // Stored only after the strings are moved out, since a sender may refill the places at once.
    readIndex_.store(write, std::memory_order_release);
}

void GuiMessageRing::skipWaiting()
{
    readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release);
}

QelSimpleGUICommunication::QelSimpleGUICommunication(GuiMessageRing& outgoing, GuiMessageRing& incoming)
    : outgoing_(outgoing), incoming_(incoming)
{
    incoming_.skipWaiting();
}

bool QelSimpleGUICommunication::send(const char* data, size_t size)
{
    return outgoing_.push(data, size);
}

bool QelSimpleGUICommunication::hasMessages() const
{
    return incoming_.hasWaiting();
}

void QelSimpleGUICommunication::wakeOnArrival(WatchedDoze* reader)
{
    incoming_.wakeOnArrival(reader);
}

void QelSimpleGUICommunication::deliverMessages()
{
    QelGUIMessageListener* listener = getListener();
    if (listener == nullptr)
    {
        incoming_.skipWaiting();
        return;
    }
    if (!incoming_.hasWaiting())
        return;
    std::vector<std::string> messages;
    incoming_.takeWaiting(messages);
    // The places are already free here, and what arrives during these calls waits for the next
    // delivery.
    for (const std::string& message : messages)
        listener->messageReceived(message.data(), message.size());
}

QelSimpleGUICommunicationForGUI::QelSimpleGUICommunicationForGUI(GuiMessageChannel& channel)
    : QelSimpleGUICommunication(channel.toSynth, channel.toGui)
{
}

// The rings are swapped against the GUI end, so each side reads what the other sends.
QelSimpleGUICommunicationForSynth::QelSimpleGUICommunicationForSynth(GuiMessageChannel& channel)
    : QelSimpleGUICommunication(channel.toGui, channel.toSynth)
{
}
