// The one number format of patch text and parameter texts: general notation with at most six significant
// digits and a three-digit exponent ("0.5", "440", "1e+006", "5e-005"), and the reader that takes the
// leading decimal number of a text back (any number of exponent digits; 0 when there is none). Everything
// that turns numbers into patch text or reads them back goes through here. None of it consults the process
// locale: "0.5", never "0,5", whatever LC_NUMERIC a host or a script has set.
#pragma once

#include <string>

class NumberText
{
public:
    // General notation with at most `significantDigits` digits, trailing zeros dropped.
    static std::string format(double value, int significantDigits = 6);
    // Fixed-point with `decimals` digits after the point, rounded to the nearest ("0.50" for 0.5 and 2).
    static std::string fixed(double value, int decimals);
    // The longest leading decimal number after white space (sign, digits, point, exponent); 0 when none.
    // Independent of the process locale.
    static double read(const char* text);
    static double read(const std::string& text) { return read(text.c_str()); }
    // As read, narrowed to a finite float: beyond the float range it gives the largest float of that sign,
    // and magnitudes too small for a normal float give 0.
    static float readFloat(const std::string& text);
    static float narrowToFloat(double value);
};
