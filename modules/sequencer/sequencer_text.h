// The small readers and writers of the sequencers' state text: key lines (the key padded to 18 characters),
// decimal and lower-case hexadecimal words, and the pattern line's frame ("p", its words, a newline). None of
// them consults the process locale, and none reads past the "}" that ends the block: a reader that meets it
// stops and leaves it for the block's end test.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "modular/records/record_helpers.h"
#include "modular/text/patch_tokens.h"

// indent, key padded with blanks to 18 characters, value, newline; flushed.
void write_key_line(std::ostream& out, const char* indent, const char* key, const std::string& value);
void write_key_int(std::ostream& out, const char* indent, const char* key, int value);
void write_key_float(std::ostream& out, const char* indent, const char* key, float value);

// Skips white space; true when the block's "}" is next (not taken) or the stream has nothing more.
bool text_block_ends(std::istream& in);
// The words of this text: read whole (up to the patch token limit), the block's "}" left in the stream.
constexpr t_word_reading text_words{true, patch_token_limit, true};
// The leading decimal integer of a word (0 when there is none), held within the int range.
int text_integer(const std::string& word);
bool text_read_int(std::istream& in, int& value);
bool text_read_float(std::istream& in, float& value);

// A pattern line: "p", then `count` hexadecimal words into `words`. False, with the line skipped up to its
// newline (or up to a "}"), when the first word is not "p"; false without taking anything at the block's end.
// Missing words read as 0.
bool read_pattern_words(std::istream& in, uint32_t* words, int count);
void write_pattern_words(std::ostream& out, const uint32_t* words, int count);

// The header word of a pattern line: bit 12 smooth, bits 8..11 pass_last_step, 4..7 last_step, 0..3
// random_last_step.
struct t_pattern_loop;
uint32_t pattern_header_word(const t_pattern_loop& loop);
void read_pattern_header(t_pattern_loop& loop, uint32_t loop_button, uint32_t header);

// A float held within a byte after scaling: int(scale × value), 0..255 (not a number gives 0), so that a
// packed field never spills into its neighbour.
uint32_t scaled_byte(float value, float scale);
