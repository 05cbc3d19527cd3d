/*
 * Cuts patch text into tokens and numbers by working on the stream's buffer directly. The readers
 * first build a sentry, which refuses a stream that has already ended or failed, then look at
 * characters with sgetc and snextc, so that the one that ends a token stays unread. End and
 * failure are recorded in the stream's own state bits, which later calls depend on.
 */
#include "modular/patch_tokens.h"

namespace
{
// The blanks of the "C" locale, whatever locale the process holds: space, tab, line feed, vertical tab, form
// feed, carriage return.
bool is_blank(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
} // namespace

void patch_skip_space(std::istream& in)
{
    using traits = std::istream::traits_type;
    // The true argument stops the sentry from skipping white space itself, which would go through
    // the stream's locale.
    const std::istream::sentry ready(in, true);
    if (!ready)
        return;
    std::streambuf* text = in.rdbuf();
    for (traits::int_type c = text->sgetc();; c = text->snextc())
    {
        if (traits::eq_int_type(c, traits::eof()))
        {
            in.setstate(std::ios::eofbit);
            return;
        }
        if (!is_blank(c))
            return;
    }
}

bool patch_stream_at_end(std::istream& in)
{
    patch_skip_space(in);
    return !in || in.peek() == std::istream::traits_type::eof();
}

const char* patch_header_token(const char* name)
{
    return name != nullptr && *name != '\0' ? name : "-";
}

bool patch_is_single_token(const std::string& text)
{
    if (text.empty())
        return false;
    for (char character : text)
        if (is_blank(static_cast<unsigned char>(character)))
            return false;
    return true;
}

bool patch_rewind(std::istream& in, std::streampos position)
{
    if (position == std::streampos(-1))
        return false;
    // A voice that failed while reading leaves failbit set, and seekg does not move a failed
    // stream, so the bits are cleared first.
    in.clear();
    in.seekg(position);
    return static_cast<bool>(in);
}

bool patch_read_token(std::istream& in, std::string& token)
{
    using traits = std::istream::traits_type;
    token.clear();
    const std::istream::sentry ready(in);
    if (!ready)
        return false;
    std::streambuf* text = in.rdbuf();
    bool tooLong = false;
    for (traits::int_type c = text->sgetc();; c = text->snextc())
    {
        if (traits::eq_int_type(c, traits::eof()))
        {
            in.setstate(std::ios::eofbit);
            break;
        }
        if (is_blank(c))
            break;
        // Characters past the limit are read but dropped, so the token is consumed whole before
        // the stream fails. Exactly 1024 characters still pass.
        if (token.size() < patch_token_limit)
            token.push_back(traits::to_char_type(c));
        else
            tooLong = true;
    }
    // Reaching the end after at least one character sets only eofbit, so the last token of a text
    // still counts as read.
    if (token.empty() || tooLong)
        in.setstate(std::ios::failbit);
    return !in.fail();
}

namespace
{
bool is_digit(std::istream::traits_type::int_type c)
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
    const std::istream::sentry ready(in);
    if (!ready)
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
        // take_digits stands first because || would otherwise skip it, and the 5 of "1.5" would
        // stay unread. Both "5." and ".5" pass; a lone "." does not.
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
        // Without exponent digits the characters go back in reverse order: for "2e+}" first the
        // '+', then the 'e', so the number is "2" and "e+}" is left to read.
        if (take_digits(text, exponent))
            number += exponent;
        else
            for (auto back = exponent.rbegin(); back != exponent.rend(); ++back)
                text.sputbackc(*back);
    }
    // take_digits stops at the limit, so a number that reaches 1024 characters may be cut short
    // and is refused, unlike a token of that length.
    if (number.size() >= patch_token_limit || is_digit(text.sgetc()))
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    if (std::istream::traits_type::eq_int_type(text.sgetc(), std::istream::traits_type::eof()))
        in.setstate(std::ios::eofbit);
    return true;
}
