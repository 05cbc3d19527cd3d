/*
 * Frees the string a text-object message owns, then disarms it against a second release.
 */
#include "modular/records/message.h"

void message_release_text_object(t_message* message)
{
    if (message == nullptr || message->kind != message_text_object || message->extra.bits == 0)
        return;
    delete message->value.text_object;
    message->value.text_object = nullptr;
    message->extra.bits = 0;
}
