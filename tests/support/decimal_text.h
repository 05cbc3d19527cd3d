// Numbers written into patch texts and creation lines by the tests: the digits std::to_string gives (six
// decimals), but never through the process locale, which may use a decimal comma.
#pragma once

#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

inline std::string decimal_text(double value)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(6) << value;
    return text.str();
}
