// Lets a test run a check in a process just before an exec replaces it, whoever calls the exec: this file's
// exec family stands before the C library's for the test program and every library that binds to the
// program's definitions (link the program with ENABLE_EXPORTS). The check runs in the process about to exec,
// as async-signal-safe as what it does; with none set, an exec goes straight on.
#pragma once

using ExecWatch = void (*)();

// The check every later exec of this process, and of each child forked from it, runs first.
void watch_execs(ExecWatch watch);
