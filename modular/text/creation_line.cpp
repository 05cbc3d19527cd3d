/*
 * Walks a text one blank-separated word at a time and converts each whole word to a number or a
 * name. Construction sets the cursor and, except for text without a preamble, reads the rate and
 * block size; the field readers then continue from the shared cursor, so they must be called in
 * the order of the text. A number that fails to convert ends in refuse(), which empties the cursor
 * so that later reads find nothing.
 */
#include "modular/text/creation_line.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "params/number_text.h"

// The blanks of the line; spelled out so that no locale can add any.
static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The word at or after `text`, as [begin, end); begin == end at the end of the text.
static void find_word(const char* text, const char*& begin, const char*& end)
{
    // The terminator is not a blank, so this loop stops there too.
    while (is_blank(*text))
        ++text;
    begin = text;
    while (*text != '\0' && !is_blank(*text))
        ++text;
    end = text;
}

// A leading '+' is taken as the sign it is in written numbers; from_chars accepts only '-'.
static const char* skip_plus(const char* begin, const char* end)
{
    // Only one sign is dropped: "+5" becomes "5", while "+-5" keeps its plus and fails to parse.
    return end - begin > 1 && begin[0] == '+' && begin[1] != '-' && begin[1] != '+' ? begin + 1 : begin;
}

static bool read_whole(const char* begin, const char* end, int& value)
{
    begin = skip_plus(begin, end);
    const std::from_chars_result result = std::from_chars(begin, end, value);
    // The whole word must be used up, so "12abc" fails although 12 was parsed.
    return result.ec == std::errc() && result.ptr == end;
}

// Scripts format their numbers with the process locale (Lua's string.format), so a creation line may carry
// 0,5 for 0.5; inside a blank-separated word a single comma can mean nothing else.
static bool read_decimal(const char* begin, const char* end, float& value)
{
    char copy[64];
    const char* comma = std::find(begin, end, ',');
    // A word with a point as well, such as "1,234.5", or one too long for the copy keeps its comma
    // and fails below.
    if (comma != end && std::find(comma + 1, end, ',') == end && std::find(begin, end, '.') == end &&
        static_cast<size_t>(end - begin) < sizeof copy)
    {
        std::copy(begin, end, copy);
        copy[comma - begin] = '.';
        end = copy + (end - begin);
        begin = copy;
    }
    begin = skip_plus(begin, end);
    double number = 0.0;
    const std::from_chars_result result = std::from_chars(begin, end, number, std::chars_format::general);
    // from_chars also accepts "inf" and "nan", and the range must be checked while the value is
    // still a double.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(number) ||
        std::fabs(number) > FLT_MAX)
        return false;
    value = NumberText::narrowToFloat(number);
    return true;
}

CreationLine::CreationLine(const char* line)
{
    if (line == nullptr)
        return;
    cursor_ = line;
    // Must precede the reads, since nextWord() gives nothing while ok_ is false.
    ok_ = true;
    rate_ = number();
    if (!(rate_ > 0.0f && rate_ <= max_rate))
        refuse();
    else if (static_cast<uint32_t>(rate_) > 0)
        classRate_ = static_cast<uint32_t>(rate_);
    blockSize_ = wholeNumber();
}

CreationLine CreationLine::withoutPreamble(const char* text)
{
    CreationLine line;
    if (text != nullptr)
    {
        line.cursor_ = text;
        line.ok_ = true;
    }
    return line;
}

CreationLine CreationLine::withUnusedRate(const char* line)
{
    CreationLine reader = withoutPreamble(line);
    reader.rate_ = reader.number();
    reader.blockSize_ = reader.wholeNumber();
    return reader;
}

uint32_t CreationLine::classRate() const
{
    return classRate_;
}

void CreationLine::refuse()
{
    // classRate_ is left alone: "48000 x" gives rate() 0 but classRate() 48000.
    ok_ = false;
    rate_ = 0.0f;
    blockSize_ = 0;
    cursor_ = "";
}

bool CreationLine::nextWord(const char*& begin, const char*& end)
{
    if (!ok_)
        return false;
    find_word(cursor_, begin, end);
    cursor_ = end;
    return begin != end;
}

int CreationLine::count(int lowest, int highest)
{
    const int value = wholeNumber();
    if (ok_ && value >= lowest && value <= highest)
        return value;
    refuse();
    return 0;
}

int CreationLine::wholeNumber()
{
    const char* begin = nullptr;
    const char* end = nullptr;
    int value = 0;
    if (nextWord(begin, end) && read_whole(begin, end, value))
        return value;
    refuse();
    return 0;
}

float CreationLine::number()
{
    const char* begin = nullptr;
    const char* end = nullptr;
    float value = 0.0f;
    if (nextWord(begin, end) && read_decimal(begin, end, value))
        return value;
    refuse();
    return 0.0f;
}

const char* CreationLine::name()
{
    const char* begin = nullptr;
    const char* end = nullptr;
    const size_t length = nextWord(begin, end) ? static_cast<size_t>(end - begin) : 0;
    const size_t kept = length < sizeof name_ - 1 ? length : sizeof name_ - 1;
    // On a refused line begin is still null, so nothing may be copied.
    if (kept > 0)
        std::memcpy(name_, begin, kept);
    name_[kept] = '\0';
    return name_;
}

bool CreationLine::optionalWholeNumber(int& value)
{
    if (!ok_)
        return false;
    const char* begin = nullptr;
    const char* end = nullptr;
    // Looks ahead without nextWord(), so the cursor stays put unless the field is accepted.
    find_word(cursor_, begin, end);
    int number = 0;
    if (begin == end || !read_whole(begin, end, number))
        return false;
    const char* nextBegin = nullptr;
    const char* nextEnd = nullptr;
    find_word(end, nextBegin, nextEnd);
    // A lone last word is left for name(): "1 env" yields 1, but "1" alone is the name.
    if (nextBegin == nextEnd)
        return false;
    cursor_ = end;
    value = number;
    return true;
}
