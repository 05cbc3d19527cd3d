// The synth's inbox of parameter messages. Any thread may post a message; the thread that holds the synth
// takes all waiting messages at the start of every block and applies them in the order they were posted.
// The storage is made up front, so posting and taking are safe on the audio thread; a full queue refuses.
#pragma once

#include "modular/graph/interrupt_safe_queue.h"
#include "modular/records/message.h"

class QelSynthQueue
{
public:
    virtual ~QelSynthQueue() = default;
    // The oldest waiting message; false, with `message` untouched, when none waits.
    virtual bool pop(t_message& message) = 0;
    // False when the message could not be queued.
    virtual bool push(const t_message& message) = 0;
};

class QelSimpleSynthQueue : public QelSynthQueue
{
public:
    static constexpr uint32_t capacity = 10000;

    QelSimpleSynthQueue();

    bool pop(t_message& message) override;
    bool push(const t_message& message) override;

private:
    QelInterruptSafeQueue<t_message> queue_;
};
