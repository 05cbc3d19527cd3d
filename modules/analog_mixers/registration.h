// The categories this family describes to the type registry: "Mixers" (`plus` under six names), "Default"
// (three descriptions without a module behind them), "Routing" (the selectors and on/off switches) and
// "Effects" (`panpot`, `hold`, `inverter`, and `divider`, a description without a creator), and the gains
// and volume controls under "Envelopes" (`volume`, `slider`, `knob`, `lin_gain`, `gain`..`gain4`).
// Scripts build a type's default creation line from its parameters after the first two, so the order of
// every list here is behaviour. A name the registry already knows is passed over.
#pragma once

class QELTypeRepositoryFill;

void register_mixer_types(QELTypeRepositoryFill* registry);
void register_default_types(QELTypeRepositoryFill* registry);
void register_routing_types(QELTypeRepositoryFill* registry);
void register_mixer_effect_types(QELTypeRepositoryFill* registry);
void register_gain_types(QELTypeRepositoryFill* registry);
