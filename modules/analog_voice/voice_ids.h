// The id every type of the analog voice family answers to be switched on or off; scripts and patches carry
// it, so it never changes.
#pragma once

constexpr int analog_voice_on_off = 65535;
