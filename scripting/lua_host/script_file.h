// Loading one of the product's script files, and the one line a user is told when that fails. Every loader
// of a script (the support script, the module search, the product's start-up steps) goes through here, so
// whatever is wrong with whichever script reads the same: the file's whole path, then what is wrong with it.
#pragma once

#include <cstddef>
#include <string>

struct lua_State;

enum class ScriptFault
{
    none,
    missing,    // detail: empty, or why (its folder is missing too)
    empty,      // nothing but blanks in it
    notAFile,   // a folder or a device where the script should be
    unreadable, // detail: the system's reason
    luaError,   // detail: Lua's message, whose position may name the file shortened
};

// The longest part of a problem's line that Lua's own message may take; a longer message loses its middle.
constexpr size_t problemMessageLength = 1000;

// `named` whole (the script's path and what is wrong with it), then `said` (Lua's message) with its middle
// cut out when it is longer than problemMessageLength, on one line: each run of line breaks and tabs is one
// blank.
std::string problemLine(const std::string& named, const std::string& said = {});

// The line for `fault` of the script at `path`; a Lua error keeps its line number and message, with the
// whole path in front in place of the shortened one Lua gives.
std::string scriptProblem(const std::string& path, ScriptFault fault, const std::string& detail = {});

// Reads the script at `path` whole and compiles it under its own name (through the process-wide store):
// pushes the function and answers none, or pushes the problem's line and answers the fault. The state
// remembers the path, so that a later error inside the script can be given its whole path, and the line, so
// that it is told as it is.
ScriptFault loadScriptFile(lua_State* L, const char* path);

// `utf8.loadscript(path)`: the function, or nil, the problem's line and the fault's name ("missing", "empty",
// "not a file", "unreadable" or "lua error").
int luaLoadScriptFile(lua_State* L);

// The line a user is told of `message`, an error raised in this state: a problem's line the state's loads
// made stays as it is; a position that names a script the state loaded, as Lua shortens long names at the
// front, gives that script's whole path; whatever else is Lua's own message (see problemLine).
std::string luaProblemLine(lua_State* L, const std::string& message);
