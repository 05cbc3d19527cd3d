/*
 * Picks, by which of the two names opens with a unique id, the parts that are compared: the ids
 * alone, one readable part against a whole name, or both texts in full.
 */
#include "modular/records/module_name.h"

#include <cstring>

bool has_unique_id_prefix(const char* text)
{
    // Most names start otherwise: they are told apart before their length is taken.
    if (text == nullptr || text[0] != '_' ||
        std::strlen(text) <= static_cast<size_t>(unique_id_prefix_length))
        return false;
    // The length test above guarantees more than 37 characters, so index 24 lies inside the text.
    return text[9] == '_' && text[14] == '_' && text[19] == '_' && text[24] == '_';
}

bool module_name_equals(const char* first, const char* second)
{
    if (first == nullptr || second == nullptr)
        return first == second;
    const bool first_has_id = has_unique_id_prefix(first);
    const bool second_has_id = has_unique_id_prefix(second);
    if (first_has_id && second_has_id)
        return std::strncmp(first, second, unique_id_prefix_length) == 0;
    if (first_has_id)
        return std::strcmp(first + unique_id_prefix_length, second) == 0;
    if (second_has_id)
        return std::strcmp(first, second + unique_id_prefix_length) == 0;
    return std::strcmp(first, second) == 0;
}
