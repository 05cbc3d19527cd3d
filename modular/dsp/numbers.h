// The numbers every signal path shares: pi in the precision each path computes in, and the tiny offset a
// recursive filter adds to its input or state so a decaying tail never reaches the denormal range.
#pragma once

namespace dsp
{
constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;
constexpr double half_pi = 1.5707963267948966;
constexpr float pi_f = 3.1415927f;
constexpr float two_pi_f = 6.2831855f;
constexpr float half_pi_f = 1.5707964f;
constexpr float anti_denormal = 1e-22f;
} // namespace dsp
