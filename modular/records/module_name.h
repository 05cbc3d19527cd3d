// Comparison of instance names. A name may begin with a 37-character unique id ("_" and a UUID whose groups
// are joined by "_"); two names that both carry one are the same module when their ids agree, whatever
// readable part follows, and a name without an id matches the readable part of one that has it.
#pragma once

constexpr int unique_id_prefix_length = 37;

// Longer than the prefix and "_" at positions 0, 9, 14, 19 and 24; the other characters are not tested.
bool has_unique_id_prefix(const char* text);

// Symmetric; two null names are equal, a null and a non-null name never are.
bool module_name_equals(const char* first, const char* second);
