// The message channel between the editor script and the controller script, which never share a Lua state.
// A `GuiMessageChannel` holds two one-way rings of byte-string messages (synth to GUI, GUI to synth), and an
// endpoint on each side sends into one ring and delivers from the other to its listener. Each ring has 1024
// places, so at most 1023 messages wait in one direction; a message sent into a full ring is refused, never
// written over an unread one. Senders of one ring are serialised by the ring's lock; the one reader works
// without it, and the write and read positions pass between the two sides with release and acquire, so a
// listener (which takes its Lua state's lock) never runs under a ring lock. Empty messages are neither sent
// nor delivered, and messages that arrive while an endpoint has no listener are dropped.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class WatchedDoze;
struct critical_section;
struct lua_State;

// Receives the messages an endpoint delivers; never deleted through this interface.
class QelGUIMessageListener
{
public:
    virtual void messageReceived(const char* data, size_t size) = 0;

protected:
    ~QelGUIMessageListener() = default;
};

// One direction of the channel: any number of serialised senders, one reader.
class GuiMessageRing
{
public:
    static constexpr uint32_t placeCount = 1024;

    GuiMessageRing();
    ~GuiMessageRing();
    GuiMessageRing(const GuiMessageRing&) = delete;
    GuiMessageRing& operator=(const GuiMessageRing&) = delete;

    // Copies the message in; false when it is empty or the ring already holds placeCount - 1 messages.
    bool push(const char* data, size_t size);
    // Has every message pushed from now on wake `reader` (none: nullptr) on the sender's thread; once this
    // returns, no push wakes the reader named before.
    void wakeOnArrival(WatchedDoze* reader);

    // Reader side only.
    bool hasWaiting() const;
    size_t waitingCount() const;
    // Moves every waiting message out, oldest first, into `out` (cleared first).
    void takeWaiting(std::vector<std::string>& out);
    // Forgets every message written so far.
    void skipWaiting();

private:
    std::atomic<uint32_t> writeIndex_{0};
    std::atomic<uint32_t> readIndex_{0};
    std::array<std::string, placeCount> slots_;
    critical_section* writeLock_;
    // Under the write lock.
    WatchedDoze* arrivalWake_ = nullptr;
};

class QelGUICommunicationInterface;

// Lives as long as the plug-in; the endpoints refer to it and must not outlive it.
class GuiMessageChannel
{
public:
    GuiMessageRing toGui;
    GuiMessageRing toSynth;
    // The synth-side endpoint the plug-in made over this channel; not owned.
    QelGUICommunicationInterface* synthEndpoint = nullptr;
};

// One end of the channel.
class QelGUICommunicationInterface
{
public:
    virtual ~QelGUICommunicationInterface() = default;

    // Queues a copy of the bytes for the other side; false when nothing was queued (empty or ring full).
    virtual bool send(const char* data, size_t size) = 0;
    // Hands every waiting message, in order, to the listener; drops them when there is none.
    virtual void deliverMessages() {}
    virtual bool hasMessages() const { return false; }
    // Has every message that arrives for this end from now on wake `reader` (none: nullptr) on the sender's
    // thread; once this returns, no message wakes the reader named before.
    virtual void wakeOnArrival(WatchedDoze*) {}

    QelGUIMessageListener* getListener() const { return listener_.load(std::memory_order_acquire); }
    // Not owned; null for none.
    void setListener(QelGUIMessageListener* listener)
    {
        listener_.store(listener, std::memory_order_release);
    }

    // Undoes registerGuiCommunication on `L`: clears the listener, frees the one made there and clears both
    // registry entries.
    void unregisterFromLua(lua_State* L);

private:
    std::atomic<QelGUIMessageListener*> listener_{nullptr};
};

// An endpoint over one outgoing and one incoming ring; it skips whatever was written to its incoming ring
// before it was made.
class QelSimpleGUICommunication : public QelGUICommunicationInterface
{
public:
    bool send(const char* data, size_t size) override;
    void deliverMessages() override;
    bool hasMessages() const override;
    void wakeOnArrival(WatchedDoze* reader) override;

protected:
    QelSimpleGUICommunication(GuiMessageRing& outgoing, GuiMessageRing& incoming);

private:
    GuiMessageRing& outgoing_;
    GuiMessageRing& incoming_;
};

// The editor's end: sends towards the synth, reads what the synth sent.
class QelSimpleGUICommunicationForGUI : public QelSimpleGUICommunication
{
public:
    explicit QelSimpleGUICommunicationForGUI(GuiMessageChannel& channel);
};

// The controller's end: sends towards the GUI, reads what the GUI sent.
class QelSimpleGUICommunicationForSynth : public QelSimpleGUICommunication
{
public:
    explicit QelSimpleGUICommunicationForSynth(GuiMessageChannel& channel);
};
