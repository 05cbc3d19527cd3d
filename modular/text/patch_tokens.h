// The small stream steps that the patch-text and bank-state readers and writers share: where the text
// ends, how a header names a module that has no name, and how a block is read again for every voice. The
// steps read the characters a stream buffer already holds in place, a run at a time, with none of the
// stream's per-call guards or locale look-ups; they behave as the stream's own extractors would, whatever
// locale the stream holds. Two stream buffers hold a patch text in memory without copying it: one reads a
// text kept elsewhere, one appends to a string.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>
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
// Appends a block's header, "type name version N", with no line end; the number in the "C" locale's form.
void patch_append_header(std::string& line, const char* type_name, const char* name, int version);
// True when the text can be written as one token: not empty, no white space.
bool patch_is_single_token(const char* text, size_t length);
inline bool patch_is_single_token(const std::string& text)
{
    return patch_is_single_token(text.data(), text.size());
}
// Moves back to the start of a block for the next voice; false when the stream cannot go back.
bool patch_rewind(std::istream& in, std::streampos position);

// Reads the next blank-separated token, as `in >> token` does, but fails the stream (having consumed the
// token) when it is longer than patch_token_limit.
bool patch_read_token(std::istream& in, std::string& token);
// Reads the next blank-separated word as `in >> std::setw(width) >> word` does in the "C" locale: at most
// `width` characters, any number for 0, the rest of a longer word left in the stream for the next read.
bool patch_read_word(std::istream& in, std::string& word, size_t width);
// As `in >> std::setw(room) >> word` does into a character array: at most room - 1 characters and a zero.
bool patch_read_word(std::istream& in, char* word, size_t room);
// Reads the decimal number (sign, digits, point, exponent) that starts the next token and leaves whatever
// follows it, such as a glued "{" or "}", in the stream. Fails the stream when no number starts there.
bool patch_read_number(std::istream& in, std::string& number);
// Skips white space and consumes `wanted` when it is the next character; false, consuming nothing more,
// otherwise.
bool patch_take_char(std::istream& in, char wanted);
// Consumes the text up to and including the "}" that closes a block whose "{" has been read, nested blocks
// included; false when the text ends first.
bool patch_skip_to_block_end(std::istream& in);

// Reads a text kept elsewhere in memory, which must outlive it; seeks within the text, so a block can be
// read once per voice.
class PatchTextSource : public std::streambuf
{
public:
    PatchTextSource(const char* text, size_t length);

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
};

// An input stream over a text in memory, read in place.
class PatchTextIn : public std::istream
{
public:
    PatchTextIn(const char* text, size_t length);
    explicit PatchTextIn(const std::string& text) : PatchTextIn(text.data(), text.size()) {}

private:
    PatchTextSource source_;
};

// Appends whatever is written to a string the caller keeps.
class PatchTextSink : public std::streambuf
{
public:
    explicit PatchTextSink(std::string& text) : text_(text) {}

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* characters, std::streamsize count) override;

private:
    std::string& text_;
};

// An output stream that appends to a string the caller keeps.
class PatchTextOut : public std::ostream
{
public:
    explicit PatchTextOut(std::string& text);

private:
    PatchTextSink sink_;
};
