/*
 * Stores waiting parameter messages in one fixed-capacity queue and forwards both operations to
 * it.
 */
#include "modular/graph/synth_queue.h"

QelSimpleSynthQueue::QelSimpleSynthQueue() : queue_(capacity) {}

bool QelSimpleSynthQueue::pop(t_message& message)
{
    return queue_.pop(message);
}

bool QelSimpleSynthQueue::push(const t_message& message)
{
    return queue_.push(message);
}
