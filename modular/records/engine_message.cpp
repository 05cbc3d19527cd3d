#include "modular/records/engine_message.h"

#include <cstdarg>
#include <cstdio>

// Room for the longest connection text: three instance names of 63 characters and the numbers.
static thread_local char message_buffer[1024];

const char* engine_message()
{
    return message_buffer;
}

void engine_message_format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message_buffer, sizeof message_buffer, format, arguments);
    va_end(arguments);
}
