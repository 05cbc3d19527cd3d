/*
 * Looks in the environment first and falls back second. Application data comes from
 * XDG_CONFIG_HOME or the home folder, the other folders from their own variable or else the
 * caller's install path. Unset and empty variables count alike, and an empty string passes up as
 * the sign that nothing was found.
 */
#include "platform/shell_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace
{

std::string without_trailing_separators(std::string path)
{
    // The root survives: "/opt//" becomes "/opt", but "//" stops at "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string environment_value(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string home_folder()
{
    std::string home = environment_value("HOME");
    if (!home.empty())
        return home;
    std::vector<char> scratch(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 and a null result, so both are tested. The entry's strings
    // lie in scratch, so the path is copied out on return.
    if (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) != 0 || found == nullptr)
        return "";
    return found->pw_dir != nullptr ? found->pw_dir : "";
}

// A relative XDG_CONFIG_HOME is to be ignored, as the XDG base directory rules say.
std::string user_config_folder()
{
    const std::string configured = environment_value("XDG_CONFIG_HOME");
    if (!configured.empty() && configured.front() == '/')
        return configured;
    const std::string home = home_folder();
    // Without this test an empty home would give "/.config", a folder at the root.
    return home.empty() ? "" : without_trailing_separators(home) + "/.config";
}

const char* environment_name(ShellFolder folder)
{
    switch (folder)
    {
    case ShellFolder::ProgramFiles:
        return "PROGRAMFILES";
    case ShellFolder::ProgramFilesX86:
        return "PROGRAMFILES(X86)";
    case ShellFolder::CommonProgramFiles:
        return "COMMONPROGRAMFILES";
    case ShellFolder::CommonProgramFilesX86:
        return "COMMONPROGRAMFILES(X86)";
    case ShellFolder::AppData:
        break;
    }
    return nullptr;
}

} // namespace

std::string shell_folder_path(ShellFolder folder, const char* installDataDir)
{
    // Answered first, since environment_name has only null for AppData, which getenv cannot take.
    if (folder == ShellFolder::AppData)
        return without_trailing_separators(user_config_folder());
    const std::string overridden = environment_value(environment_name(folder));
    if (!overridden.empty())
        return without_trailing_separators(overridden);
    return without_trailing_separators(installDataDir != nullptr ? installDataDir : "");
}
