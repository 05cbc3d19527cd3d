// How the plug-in writes text into buffers a host gives it: cut to the room the request allows, and
// terminated unless the request is for a fixed-width field.
#pragma once

#include <cstddef>
#include <string>

// At most `limit` characters and a terminator: never more than limit + 1 bytes, and no padding.
void copyHostText(char* dest, const std::string& text, size_t limit);

// Exactly `width` bytes: the text's first characters, then zeros; no terminator when the text fills them.
void fillHostField(char* dest, const std::string& text, size_t width);
