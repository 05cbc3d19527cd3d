#include "modular/patch_tokens.h"

#include <cctype>

bool patch_stream_at_end(std::istream& in)
{
    in >> std::ws;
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
        if (std::isspace(static_cast<unsigned char>(character)))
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
