// A time saver resets a sleeping record that a parameter message reached before it runs again. A record whose
// messages take effect as they come, and whose running state a reset would restart, offers a wake of its own
// that the time saver calls in place of its reset slot:
//     get_capability(record, wake_slot, t_wake_slot*) answers 1 and fills the slot.
// A host's reset (Synth::resetModules) still calls the reset slot, so the two are told apart.
#pragma once

struct t_module;

// Follows background_work (modular/records/background_work.h).
constexpr int wake_slot = 20;

using t_wake_slot = void (*)(t_module* record);
