// Trace hooks that module creators and the connection code call with their progress and refusal texts.
// They print nothing in this system; keeping the calls lets a debug build route them somewhere later.
#pragma once

inline void debug_trace(const char* /*source_file*/, int /*line*/, const char* /*format*/, ...) {}
inline void debug_trace_text(const char* /*source_file*/, int /*line*/, const char* /*text*/) {}
