// The message id every studio type with an on/off switch answers it under; scripts and patches carry it, so
// it never changes.
#pragma once

constexpr int studio_on_off = 65535;
