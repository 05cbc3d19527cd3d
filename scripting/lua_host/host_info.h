// What the plug-in's Lua states are told about their host: the prelude lines that name the host product and
// the plug-in format, and the process-wide flag saying the plug-in runs inside our own standalone program.
#pragma once

#include <atomic>
#include <string>

// Clear at process start; set when a host names itself as our standalone application, never cleared. Every
// Lua state's start-up copies it into `QEL_IS_STANDALONE`.
extern std::atomic<bool> runningInStandaloneHost;

// Sets `runningInStandaloneHost` when the host's product string (null: none given) is `standaloneHost`, the
// string our standalone application answers with.
void noteHostProductString(const char* hostProduct, const char* standaloneHost);

// "plugInHostName='...'\n" when the host gave its product string (null: it did not), then
// "plugInFormat='VST2'\n". Quotes, backslashes and control bytes are escaped, so any host name reaches Lua
// unchanged and cannot break the rest of the prelude.
std::string buildHostInfoPrelude(const char* hostProduct);

// The prelude of the plug-in's controller, converter and GUI states: the installed product prelude, a line
// feed and the host lines.
std::string buildPluginPrelude(const char* hostProduct);
