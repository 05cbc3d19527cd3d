// The program's catalogue of built-in module types. The engine does not link the module families, so the
// top layer of every program (the plug-in, the standalone application, tests that build real graphs) calls
// `install_built_in_types` once at start-up, before the first registry is filled or synth is built: it binds
// the families' class-based types, installs each family's registration into the engine's fill steps, gives
// the synths their time-saver analyzer and installs the plain-record creators of the extra types.
#pragma once

void install_built_in_types();
