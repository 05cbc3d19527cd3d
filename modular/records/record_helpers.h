// What the plain module records share: reading parameter messages, integer answers to get-parameter that
// stay defined whatever a loaded patch held, reports to the record's sink, and the patch-text lines of
// fixed-width keys that their save and load slots write and read.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <type_traits>

struct t_module;
struct t_message;

// The value of an integer (kind 1) or float (kind 2) message; false for every other kind, and with
// `finite_only` also for a float that is not finite (value then left as it was).
bool record_message_value(const t_message* message, float& value, bool finite_only = false);

// A whole number toward zero, held within the int range; no number gives 0.
int record_saturated_int(double x);
// The same, then held within 0..127.
int record_clamped_position(double x);

// Fills an integer answer (kind 1) with the id and the record's id; answers 0 (1 without an answer).
// `clear_message` clears the whole answer first, not only its value word.
int record_answer(t_module* record, int id, int value, t_message* answer, bool clear_message = false);

// Asks the sink to read id back, only while the record is exported.
void record_report(t_module* record, int id);
// Sends an integer to the sink whether or not the record is exported (lamps, stages).
void record_report_int(t_module* record, int id, int value);

// One patch line: the indent, the key padded with blanks to `width` (a key already padded passes 0), the
// value, an end of line. `blank_before_key` puts one blank before the key, counted in the width.
void record_write_text(std::ostream& out, const char* indent, const char* key, int width,
                       const std::string& value, bool blank_before_key = false);
void record_write_float(std::ostream& out, const char* indent, const char* key, int width, float value,
                        bool blank_before_key = false);
void record_write_int(std::ostream& out, const char* indent, const char* key, int width, int value,
                      bool blank_before_key = false);

// Names and values of a saved block are words of at most 127 characters; a longer word is read in pieces
// of 127.
constexpr int record_word_room = 128;

// One such word, read in place: a load that reads into these allocates nothing, however long the names.
struct t_record_word
{
    char text[record_word_room];
};
bool operator==(const t_record_word& word, const char* text);
inline bool operator!=(const t_record_word& word, const char* text)
{
    return !(word == text);
}

// How a reader takes the words of a block. The stored forms differ only in what a word longer than any
// name they write becomes, and in whether the block's "}" is left for the caller.
struct t_word_reading
{
    // A longer word is cut to `width` characters, its rest dropped (a word past the patch token limit
    // fails the stream); otherwise it is read in pieces of `width`, each piece a word of its own.
    bool cut = false;
    size_t width = record_word_room - 1;
    // The block's "}" ends the words but stays in the stream.
    bool keep_end = false;
};

// Words cut to the 127 characters a reader keeps.
constexpr t_word_reading record_cut_words{true, record_word_room - 1, false};

// One name or value word up to the block's "}" (taken unless the reading keeps it); false at the end.
bool record_read_word(std::istream& in, t_record_word& word);
bool record_read_word(std::istream& in, std::string& word, const t_word_reading& reading = {});
// One name and value pair; false at the block's end, also when the "}" comes straight after the name.
bool record_read_pair(std::istream& in, t_record_word& name, t_record_word& value);
bool record_read_pair(std::istream& in, std::string& name, std::string& value,
                      const t_word_reading& reading = {});

// Calls handle(name, value) for every name and value pair up to the block's "}" (taken). A handler that
// takes t_record_word gets the words in place; one that takes std::string gets copies.
template <class Handler> void record_read_pairs(std::istream& in, Handler handle)
{
    if constexpr (std::is_invocable_v<Handler&, const t_record_word&, const t_record_word&>)
    {
        t_record_word name;
        t_record_word value;
        while (record_read_pair(in, name, value))
            handle(name, value);
    }
    else
    {
        std::string name;
        std::string value;
        while (record_read_pair(in, name, value))
            handle(name, value);
    }
}

// A value text as a finite float (0 when it holds no number) and as an int held within the int range.
float record_text_float(const std::string& text);
int record_text_int(const std::string& text);
float record_text_float(const t_record_word& word);
int record_text_int(const t_record_word& word);
