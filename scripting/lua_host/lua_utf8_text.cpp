#include "scripting/lua_host/lua_utf8_functions.h"

#include <lua.hpp>

#include <clocale>
#include <cwctype>

static constexpr char32_t replacementCharacter = 0xFFFD;

static bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Reads one character and moves past it. A malformed sequence gives the replacement character and is
// skipped up to the next byte that could start a character, as the system's own conversion does.
static char32_t next_character(const unsigned char*& text)
{
    const unsigned char lead = *text++;
    if (lead < 0x80)
        return lead;
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (lead > 0xF4 || length == 0)
        return replacementCharacter;
    char32_t character = lead & (0x3F >> (length - 1));
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    for (int i = 1; i < length; ++i, ++text)
    {
        const unsigned char byte = *text;
        if (!is_continuation(byte) || (i == 1 && (byte < low || byte > high)))
            return replacementCharacter;
        character = (character << 6) | (byte & 0x3F);
    }
    return character;
}

static void add_character(luaL_Buffer* buffer, char32_t character)
{
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
        character = replacementCharacter;
    if (character < 0x80)
    {
        luaL_addchar(buffer, static_cast<char>(character));
        return;
    }
    const int length = character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
    static const unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
    luaL_addchar(buffer, static_cast<char>(leads[length] | (character >> (6 * (length - 1)))));
    for (int shift = 6 * (length - 2); shift >= 0; shift -= 6)
        luaL_addchar(buffer, static_cast<char>(0x80 | ((character >> shift) & 0x3F)));
}

// Case mapping follows the current locale, like the runtime library's; in the "C" locale that is ASCII.
static int push_mapped(lua_State* L, wint_t (*map)(wint_t))
{
    const unsigned char* text = reinterpret_cast<const unsigned char*>(luaL_checkstring(L, 1));
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    while (*text != '\0')
        add_character(&buffer, static_cast<char32_t>(map(static_cast<wint_t>(next_character(text)))));
    luaL_pushresult(&buffer);
    return 1;
}

int utf8_upper(lua_State* L)
{
    return push_mapped(L, [](wint_t character) { return std::towupper(character); });
}

int utf8_lower(lua_State* L)
{
    return push_mapped(L, [](wint_t character) { return std::towlower(character); });
}

// Natural order compares letters without regard to case in every script, whatever the process locale. The
// locale is made as the library loads: a fork while another thread made it at first use would leave the child
// waiting for ever at its guard, or at the C library's lock of the locales it reads.
static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);

static char32_t folded(char32_t character)
{
    if (unicode != nullptr)
        return static_cast<char32_t>(towlower_l(static_cast<wint_t>(character), unicode));
    return character >= 'A' && character <= 'Z' ? character - 'A' + 'a' : character;
}

static bool is_digit(unsigned char byte)
{
    return byte >= '0' && byte <= '9';
}

// Compares the digit runs at both texts as numbers of any length and moves past them.
static int compare_numbers(const unsigned char*& a, const unsigned char*& b)
{
    while (*a == '0' && is_digit(a[1]))
        ++a;
    while (*b == '0' && is_digit(b[1]))
        ++b;
    int order = 0;
    for (; is_digit(*a) && is_digit(*b); ++a, ++b)
    {
        if (order == 0 && *a != *b)
            order = *a < *b ? -1 : 1;
    }
    if (is_digit(*a) != is_digit(*b))
        order = is_digit(*a) ? 1 : -1;
    while (is_digit(*a))
        ++a;
    while (is_digit(*b))
        ++b;
    return order;
}

static int compare_naturally(const unsigned char* a, const unsigned char* b)
{
    while (*a != '\0' && *b != '\0')
    {
        if (is_digit(*a) && is_digit(*b))
        {
            const int order = compare_numbers(a, b);
            if (order != 0)
                return order;
            continue;
        }
        const char32_t left = folded(next_character(a));
        const char32_t right = folded(next_character(b));
        if (left != right)
            return left < right ? -1 : 1;
    }
    return (*a != '\0') - (*b != '\0');
}

int utf8_less(lua_State* L)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(luaL_checkstring(L, 1));
    const unsigned char* b = reinterpret_cast<const unsigned char*>(luaL_checkstring(L, 2));
    lua_pushboolean(L, compare_naturally(a, b) < 0);
    return 1;
}
