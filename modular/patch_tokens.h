// The small stream steps that the patch-text and bank-state readers and writers share: where the text
// ends, how a header names a module that has no name, and how a block is read again for every voice.
#pragma once

#include <istream>
#include <string>

// Skips white space; true when nothing but white space is left or the stream can no longer be read.
bool patch_stream_at_end(std::istream& in);
// A header token for a type or instance name; a missing or empty one is written as "-" so that the header
// keeps its shape.
const char* patch_header_token(const char* name);
// True when the text can be written as one token: not empty, no white space.
bool patch_is_single_token(const std::string& text);
// Moves back to the start of a block for the next voice; false when the stream cannot go back.
bool patch_rewind(std::istream& in, std::streampos position);
