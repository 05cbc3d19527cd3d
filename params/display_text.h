// The short texts a user reads for a curve parameter ("440.0 Hz", "-6.0 dB", "50%", "On"), chosen by the
// parameter's display kind (display_kind.h names them). Any other kind shows the empty text.
#pragma once

#include <string>

class DisplayText
{
public:
    // value: the value the parameter is heading for; position: its MIDI position truncated to a whole number.
    static std::string format(int kind, float value, int position);
};
