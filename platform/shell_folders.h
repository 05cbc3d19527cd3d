// The folders that scripts ask for by their Windows shell names, answered the Linux way: application data is
// the user's XDG configuration folder, and the program-files folders are the install data folder chosen when
// the program was built, unless the process environment names them (so a test or a packager can move them).
#pragma once

#include <string>

enum class ShellFolder
{
    AppData,
    ProgramFiles,
    ProgramFilesX86,
    CommonProgramFiles,
    CommonProgramFilesX86,
};

// The folder's path without a trailing separator, or empty when it cannot be determined.
std::string shell_folder_path(ShellFolder folder, const char* installDataDir);
