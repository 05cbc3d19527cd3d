// Many float additions of one step, done in a few operations and landing on the very float that adding one
// step at a time would reach. Within one binade (on one side of zero) every sum rounds the step alike (after
// the first sum there, even a tie: the first one rounds to an even multiple and every later one then keeps
// the same step), so a run of sums inside a binade is one multiplication on the bit pattern. A phase advanced
// this way over a skipped stretch stays where the per-sample recurrence would have put it.
#pragma once

#include <cstdint>

// Adds `step` to `x` up to `count` times as `x = x + step` in float, stopping after the first sum above
// `limit`; answers the additions made (all `count` when none rose above it). Costs a few operations per
// binade crossed.
int64_t add_until_above(float& x, float step, float limit, int64_t count);
