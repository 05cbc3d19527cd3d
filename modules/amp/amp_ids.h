// The id every type of the family answers to be switched on or off; scripts and patches carry it, so it never
// changes.
#pragma once

constexpr int amp_on_off = 65535;
