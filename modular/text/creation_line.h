// The reader of creation lines, the text every module type's creator turns into a record:
//     <rate> <block size> <the type's own fields...> <instance name>
// One rule for every creator: the rate is a finite decimal number above 0 and at most max_rate, the block
// size a whole number; the type's own fields follow in order, each a whole word of its kind; a count must
// lie within the bounds its creator gives; the instance name is the next word, cut to max_name_length
// characters, and empty when the line ends before it. Words left after the name are ignored. A line that
// breaks the rule is refused: ok() turns false and stays false, every later read gives 0 or an empty name,
// and the creator makes no record. A creator reads all its fields, then asks ok() once before it allocates
// anything. Numbers read the same in every process locale; a decimal number may carry a comma for its point,
// as a script's locale may have written it.
//
// The exceptions some types are given, each a named part of the reader:
// - classRate(): the class bridge never refuses a line; a class keeps class_fallback_rate unless the line
//   starts with a usable rate, and reads none of its own fields when the preamble is refused.
// - withoutPreamble(): a container's creation text is only its counts and name, with no rate or block size.
// - withUnusedRate(): a type that stores its first number but never uses it as a rate takes any finite
//   number there (`constant` is made with 0).
// - optionalWholeNumber(): a last own field that a line may leave out (zv_vadsr's pass-through flag, which
//   the default creation line built from the type registry does not carry).
#pragma once

#include <cstdint>

class CreationLine
{
public:
    // Record names are fixed-size texts of 63 characters and a terminator.
    static constexpr int max_name_length = 63;
    // Far above any host rate (768 kHz), yet low enough that rate-based frame counts stay within an int.
    static constexpr float max_rate = 1.0e6f;
    // What a class-based module's sample rate is until a usable line says otherwise.
    static constexpr uint32_t class_fallback_rate = 44100;

    // Reads the rate and the block size; a null line is refused. The line is read in place: it must outlive
    // the reader.
    explicit CreationLine(const char* line);
    // A text of fields and name only; it is refused only by its fields.
    static CreationLine withoutPreamble(const char* text);
    // A line whose first number is no rate to its type: any finite number passes there.
    static CreationLine withUnusedRate(const char* line);

    bool ok() const { return ok_; }
    float rate() const { return rate_; }
    int blockSize() const { return blockSize_; }
    // The rate a class-based module starts with: the line's rate as a whole number when the rate itself was
    // usable (even if the block size then was not), else class_fallback_rate.
    uint32_t classRate() const;

    // The next word as a whole number within lowest..highest (counts of ports, voices and the like).
    int count(int lowest, int highest);
    // The next word as any whole number that fits an int.
    int wholeNumber();
    // The next word as a finite decimal number within the float range.
    float number();
    // The instance name: the next word, cut to max_name_length characters; empty at the end of the line or
    // once the line is refused. The text lives as long as the reader.
    const char* name();
    // An optional last field: when the next word is a whole number and another word follows it, reads it
    // into `value` and answers true; otherwise reads nothing and answers false.
    bool optionalWholeNumber(int& value);
    // The text not yet read (own fields a class reads itself).
    const char* rest() const { return ok_ ? cursor_ : ""; }

private:
    CreationLine() = default;
    bool nextWord(const char*& begin, const char*& end);
    void refuse();

    const char* cursor_ = "";
    bool ok_ = false;
    float rate_ = 0.0f;
    int blockSize_ = 0;
    uint32_t classRate_ = class_fallback_rate;
    char name_[max_name_length + 1] = {};
};
