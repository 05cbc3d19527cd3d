// The small stream steps that the patch-text and bank-state readers and writers share: where the text
// ends, how a header names a module that has no name, and how a block is read again for every voice.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

// The longest token the readers of patch, bank state and mapping text take. Writers make names and values of
// a few dozen characters; a longer token is no text of theirs, so it is refused as malformed text is: the
// stream fails and reading ends as at a truncated text, with what was read before kept.
constexpr size_t patch_token_limit = 1024;

// Skips the blanks of the "C" locale (space, tab, line feed, vertical tab, form feed, carriage return), as
// `in >> std::ws` does but whatever locale the stream holds and without looking a facet up every time.
void patch_skip_space(std::istream& in);
// Skips white space; true when nothing but white space is left or the stream can no longer be read.
bool patch_stream_at_end(std::istream& in);
// A header token for a type or instance name; a missing or empty one is written as "-" so that the header
// keeps its shape.
const char* patch_header_token(const char* name);
// True when the text can be written as one token: not empty, no white space.
bool patch_is_single_token(const std::string& text);
// Moves back to the start of a block for the next voice; false when the stream cannot go back.
bool patch_rewind(std::istream& in, std::streampos position);

// Reads the next blank-separated token, as `in >> token` does, but fails the stream (having consumed the
// token) when it is longer than patch_token_limit.
bool patch_read_token(std::istream& in, std::string& token);
// Reads the decimal number (sign, digits, point, exponent) that starts the next token and leaves whatever
// follows it, such as a glued "{" or "}", in the stream. Fails the stream when no number starts there.
bool patch_read_number(std::istream& in, std::string& number);
