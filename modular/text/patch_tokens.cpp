#include "modular/text/patch_tokens.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

namespace
{
using traits = std::istream::traits_type;
using int_type = traits::int_type;

// The blanks of the "C" locale, whatever locale the process holds: space, tab, line feed, vertical tab, form
// feed, carriage return.
bool is_blank(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_end(int_type c)
{
    return traits::eq_int_type(c, traits::eof());
}

// The characters a stream buffer holds and has not handed out yet. The buffer's public steps give them one
// call at a time; reading the run in place and moving past it at once is what makes a text in memory cheap.
struct GetArea : std::streambuf
{
    static const char* next(std::streambuf& text) { return (text.*&GetArea::gptr)(); }
    // The buffer moves on by an int: a run is taken in pieces that one can count.
    static const char* end(std::streambuf& text)
    {
        const char* first = next(text);
        const char* last = (text.*&GetArea::egptr)();
        return last - first > INT_MAX ? first + INT_MAX : last;
    }
    static void advance(std::streambuf& text, size_t count)
    {
        (text.*&GetArea::gbump)(static_cast<int>(count));
    }
};

// Moves past the run of characters for which `inside` holds, handing each piece of it to `take` as it lies
// in the buffer; answers the character after the run, left unread, or eof.
template <class Inside, class Take> int_type pass_run(std::streambuf& text, Inside inside, Take take)
{
    for (;;)
    {
        const char* first = GetArea::next(text);
        const char* last = GetArea::end(text);
        if (first == last)
        {
            const int_type c = text.sgetc();
            if (is_end(c))
                return c;
            if (GetArea::next(text) == GetArea::end(text))
            {
                // A buffer that holds nothing in memory hands its characters out one at a time.
                const char one = traits::to_char_type(c);
                if (!inside(one))
                    return c;
                take(&one, &one + 1);
                text.sbumpc();
            }
            continue;
        }
        const char* stop = first;
        while (stop != last && inside(*stop))
            ++stop;
        take(first, stop);
        GetArea::advance(text, static_cast<size_t>(stop - first));
        if (stop != last)
            return traits::to_int_type(*stop);
    }
}

void take_nothing(const char*, const char*) {}

// Skips blanks; the next character, left unread, or eof with the stream's eof flag set.
int_type skip_blanks(std::istream& in)
{
    const int_type c = pass_run(
        *in.rdbuf(), [](char k) { return is_blank(static_cast<unsigned char>(k)); }, take_nothing);
    if (is_end(c))
        in.setstate(std::ios::eofbit);
    return c;
}

// What the stream's guard does before an extraction: a stream that cannot be read fails; otherwise the
// blanks go, and a text that ends there fails too. True when a character is there to be read.
bool begin_token(std::istream& in)
{
    if (!in.good())
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    if (is_end(skip_blanks(in)))
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    return true;
}
} // namespace

void patch_skip_space(std::istream& in)
{
    if (!in.good())
    {
        in.setstate(std::ios::failbit);
        return;
    }
    skip_blanks(in);
}

bool patch_stream_at_end(std::istream& in)
{
    patch_skip_space(in);
    if (!in.good())
    {
        // As a look at the next character does on a stream that has ended.
        in.setstate(std::ios::failbit);
        return true;
    }
    return false;
}

bool patch_take_char(std::istream& in, char wanted)
{
    patch_skip_space(in);
    if (!in.good())
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    std::streambuf& text = *in.rdbuf();
    if (!traits::eq_int_type(text.sgetc(), traits::to_int_type(wanted)))
        return false;
    text.sbumpc();
    return true;
}

bool patch_skip_to_block_end(std::istream& in)
{
    if (!in.good())
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    std::streambuf& text = *in.rdbuf();
    for (unsigned long depth = 1; depth > 0;)
    {
        const int_type c = pass_run(
            text, [](char k) { return k != '{' && k != '}'; }, take_nothing);
        if (is_end(c))
        {
            in.setstate(std::ios::eofbit | std::ios::failbit);
            return false;
        }
        text.sbumpc();
        if (c == '{')
            ++depth;
        else
            --depth;
    }
    return true;
}

const char* patch_header_token(const char* name)
{
    return name != nullptr && *name != '\0' ? name : "-";
}

void patch_append_header(std::string& line, const char* type_name, const char* name, int version)
{
    line += patch_header_token(type_name);
    line += ' ';
    line += patch_header_token(name);
    line += " version ";
    char digits[16];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, version);
    line.append(digits, written.ptr);
}

bool patch_is_single_token(const char* text, size_t length)
{
    if (length == 0)
        return false;
    for (size_t k = 0; k < length; ++k)
        if (is_blank(static_cast<unsigned char>(text[k])))
            return false;
    return true;
}

bool patch_rewind(std::istream& in, std::streampos position)
{
    if (position == std::streampos(-1))
        return false;
    in.clear();
    in.seekg(position);
    return static_cast<bool>(in);
}

bool patch_read_token(std::istream& in, std::string& token)
{
    token.clear();
    if (!begin_token(in))
        return false;
    bool tooLong = false;
    const int_type after = pass_run(
        *in.rdbuf(), [](char k) { return !is_blank(static_cast<unsigned char>(k)); },
        [&](const char* first, const char* last)
        {
            const size_t room = patch_token_limit - token.size();
            const size_t count = static_cast<size_t>(last - first);
            token.append(first, std::min(count, room));
            tooLong = tooLong || count > room;
        });
    if (is_end(after))
        in.setstate(std::ios::eofbit);
    if (token.empty() || tooLong)
        in.setstate(std::ios::failbit);
    return !in.fail();
}

namespace
{
// Moves at most `most` characters of the word that starts here to `append`, as the standard extractors do:
// a text that ends before `most` sets the eof flag. Answers how many were moved.
template <class Append> size_t move_word(std::istream& in, size_t most, Append append)
{
    std::streambuf& text = *in.rdbuf();
    size_t moved = 0;
    while (moved < most)
    {
        const char* first = GetArea::next(text);
        const char* last = GetArea::end(text);
        if (first == last)
        {
            const int_type c = text.sgetc();
            if (is_end(c))
            {
                in.setstate(std::ios::eofbit);
                break;
            }
            if (GetArea::next(text) == GetArea::end(text))
            {
                if (is_blank(c))
                    break;
                const char one = traits::to_char_type(c);
                append(&one, 1);
                ++moved;
                text.sbumpc();
            }
            continue;
        }
        const size_t room = most - moved;
        const char* limit = static_cast<size_t>(last - first) > room ? first + room : last;
        const char* stop = first;
        while (stop != limit && !is_blank(static_cast<unsigned char>(*stop)))
            ++stop;
        const size_t count = static_cast<size_t>(stop - first);
        append(first, count);
        moved += count;
        GetArea::advance(text, count);
        if (stop != limit)
            break;
    }
    return moved;
}
} // namespace

bool patch_read_word(std::istream& in, std::string& word, size_t width)
{
    if (!begin_token(in))
        return false;
    word.clear();
    const size_t most = width > 0 ? width : word.max_size();
    if (move_word(in, most, [&](const char* first, size_t count) { word.append(first, count); }) == 0)
        in.setstate(std::ios::failbit);
    in.width(0);
    return !in.fail();
}

bool patch_read_word(std::istream& in, char* word, size_t room)
{
    if (room == 0 || !begin_token(in))
        return false;
    char* end = word;
    const size_t moved = move_word(in, room - 1,
                                   [&](const char* first, size_t count)
                                   {
                                       std::memcpy(end, first, count);
                                       end += count;
                                   });
    *end = '\0';
    if (moved == 0)
        in.setstate(std::ios::failbit);
    in.width(0);
    return !in.fail();
}

namespace
{
bool is_digit(int_type c)
{
    return c >= '0' && c <= '9';
}

// Appends the digits that come next; true when there was at least one.
bool take_digits(std::streambuf& text, std::string& number)
{
    const size_t before = number.size();
    for (auto c = text.sgetc(); is_digit(c) && number.size() < patch_token_limit; c = text.snextc())
        number.push_back(static_cast<char>(c));
    return number.size() > before;
}
} // namespace

bool patch_read_number(std::istream& in, std::string& number)
{
    number.clear();
    if (!begin_token(in))
        return false;
    std::streambuf& text = *in.rdbuf();
    auto c = text.sgetc();
    if (c == '+' || c == '-')
    {
        number.push_back(static_cast<char>(c));
        text.sbumpc();
    }
    bool digits = take_digits(text, number);
    if (text.sgetc() == '.')
    {
        number.push_back('.');
        text.sbumpc();
        digits = take_digits(text, number) || digits;
    }
    if (!digits)
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    c = text.sgetc();
    if (c == 'e' || c == 'E')
    {
        // An "e" not followed by exponent digits is not part of the number; it goes back into the stream.
        std::string exponent(1, static_cast<char>(c));
        text.sbumpc();
        c = text.sgetc();
        if (c == '+' || c == '-')
        {
            exponent.push_back(static_cast<char>(c));
            text.sbumpc();
        }
        if (take_digits(text, exponent))
            number += exponent;
        else
            for (auto back = exponent.rbegin(); back != exponent.rend(); ++back)
                text.sputbackc(*back);
    }
    if (number.size() >= patch_token_limit || is_digit(text.sgetc()))
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    if (is_end(text.sgetc()))
        in.setstate(std::ios::eofbit);
    return true;
}

PatchTextSource::PatchTextSource(const char* text, size_t length)
{
    char* first = const_cast<char*>(text != nullptr ? text : "");
    setg(first, first, first + (text != nullptr ? length : 0));
}

PatchTextSource::pos_type PatchTextSource::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                   std::ios_base::openmode which)
{
    const off_type size = egptr() - eback();
    off_type base = 0;
    if (direction == std::ios_base::cur)
        base = gptr() - eback();
    else if (direction == std::ios_base::end)
        base = size;
    // Past either end, or for writing, there is nowhere to go.
    if (!(which & std::ios_base::in) || offset < -base || offset > size - base)
        return pos_type(off_type(-1));
    setg(eback(), eback() + base + offset, egptr());
    return pos_type(base + offset);
}

PatchTextSource::pos_type PatchTextSource::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

PatchTextIn::PatchTextIn(const char* text, size_t length) : std::istream(nullptr), source_(text, length)
{
    rdbuf(&source_);
}

PatchTextSink::int_type PatchTextSink::overflow(int_type character)
{
    if (!traits_type::eq_int_type(character, traits_type::eof()))
        text_.push_back(traits_type::to_char_type(character));
    return traits_type::not_eof(character);
}

std::streamsize PatchTextSink::xsputn(const char* characters, std::streamsize count)
{
    if (count > 0)
        text_.append(characters, static_cast<size_t>(count));
    return count;
}

PatchTextOut::PatchTextOut(std::string& text) : std::ostream(nullptr), sink_(text)
{
    rdbuf(&sink_);
}
