#include "modules/sequencer/sequencer_text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>

#include "modular/text/patch_tokens.h"
#include "modules/sequencer/sequencer_core.h"
#include "params/number_text.h"

static constexpr size_t key_width = 18;

void write_key_line(std::ostream& out, const char* indent, const char* key, const std::string& value)
{
    std::string field = key;
    if (field.size() < key_width)
        field.resize(key_width, ' ');
    out << (indent != nullptr ? indent : "") << field << value << '\n';
    out.flush();
}

void write_key_int(std::ostream& out, const char* indent, const char* key, int value)
{
    write_key_line(out, indent, key, std::to_string(value));
}

void write_key_float(std::ostream& out, const char* indent, const char* key, float value)
{
    write_key_line(out, indent, key, NumberText::format(value));
}

bool text_block_ends(std::istream& in)
{
    if (patch_stream_at_end(in))
        return true;
    return in.peek() == '}';
}

int text_integer(const std::string& word)
{
    const char* text = word.c_str();
    while (*text == ' ' || *text == '\t')
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value <= INT_MAX)
            value = value * 10 + (*text - '0');
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

bool text_read_int(std::istream& in, int& value)
{
    std::string word;
    if (!record_read_word(in, word, text_words))
        return false;
    value = text_integer(word);
    return true;
}

bool text_read_float(std::istream& in, float& value)
{
    std::string word;
    if (!record_read_word(in, word, text_words))
        return false;
    value = NumberText::readFloat(word);
    return true;
}

// The leading hexadecimal number of a word, as 32 bits; a leading minus negates it.
static uint32_t hex_word(const std::string& word)
{
    const char* text = word.c_str();
    const bool negative = *text == '-';
    if (negative)
        ++text;
    uint32_t value = 0;
    for (;; ++text)
    {
        const char c = *text;
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        value = value * 16u + static_cast<uint32_t>(digit);
    }
    return negative ? 0u - value : value;
}

static void skip_line(std::istream& in)
{
    for (int c = in.peek(); c != EOF && c != '}'; c = in.peek())
    {
        in.get();
        if (c == '\n')
            return;
    }
}

bool read_pattern_words(std::istream& in, uint32_t* words, int count)
{
    std::string word;
    if (!record_read_word(in, word, text_words))
        return false;
    if (word != "p")
    {
        skip_line(in);
        return false;
    }
    for (int k = 0; k < count; ++k)
        words[k] = record_read_word(in, word, text_words) ? hex_word(word) : 0u;
    return true;
}

void write_pattern_words(std::ostream& out, const uint32_t* words, int count)
{
    std::string line = "p ";
    char number[16];
    for (int k = 0; k < count; ++k)
    {
        snprintf(number, sizeof number, "%x ", static_cast<unsigned>(words[k]));
        line += number;
    }
    out << line << '\n';
    out.flush();
}

uint32_t pattern_header_word(const t_pattern_loop& loop)
{
    return (loop.smooth != 0 ? 4096u : 0u) |
           static_cast<uint32_t>(clamp_step_index(loop.pass_last_step)) << 8 |
           static_cast<uint32_t>(clamp_step_index(loop.last_step)) << 4 |
           static_cast<uint32_t>(clamp_step_index(loop.random_last_step));
}

void read_pattern_header(t_pattern_loop& loop, uint32_t loop_button, uint32_t header)
{
    loop.loop_button = static_cast<int32_t>(loop_button);
    loop.smooth = (header & 4096u) != 0 ? 1 : 0;
    loop.pass_last_step = static_cast<int32_t>(header >> 8 & 15u);
    loop.last_step = static_cast<int32_t>(header >> 4 & 15u);
    loop.random_last_step = static_cast<int32_t>(header & 15u);
}

uint32_t scaled_byte(float value, float scale)
{
    const float scaled = scale * value;
    if (!(scaled >= 0.0f))
        return 0;
    return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}
