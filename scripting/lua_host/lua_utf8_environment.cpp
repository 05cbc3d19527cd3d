#include "scripting/lua_host/lua_utf8_functions.h"

#include "platform/shell_folders.h"

#include <lua.hpp>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

// The full path of the file that holds this code: the program, or the plug-in library it was loaded from.
static bool module_file_path(char (&path)[PATH_MAX])
{
    Dl_info info;
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&module_file_path), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
        return false;
    if (map->l_name[0] != '\0')
        return realpath(map->l_name, path) != nullptr;
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return true;
}

enum class ModuleName
{
    Folder,
    FileName,
    BaseName,
};

// A path without a separator names neither a folder nor a file; a file name without a "." has no base name.
static int push_module_name(lua_State* L, ModuleName part)
{
    char path[PATH_MAX];
    if (!module_file_path(path))
        return 0;
    const char* separator = std::strrchr(path, '/');
    const char* name = separator != nullptr ? separator + 1 : "";
    if (part == ModuleName::Folder)
        lua_pushlstring(L, path, separator != nullptr ? static_cast<size_t>(separator - path) : 0);
    else if (part == ModuleName::FileName)
        lua_pushstring(L, name);
    else
    {
        const char* dot = std::strrchr(name, '.');
        lua_pushlstring(L, name, dot != nullptr ? static_cast<size_t>(dot - name) : 0);
    }
    return 1;
}

// The answer is copied out before Lua is called, so a Lua error cannot skip the string's destructor.
static int push_shell_folder(lua_State* L, ShellFolder folder)
{
    char path[PATH_MAX];
    {
        const std::string found = shell_folder_path(folder, TW3_INSTALL_DATA_DIR);
        if (found.empty() || found.size() >= sizeof path)
            return 0;
        std::memcpy(path, found.c_str(), found.size() + 1);
    }
    lua_pushstring(L, path);
    return 1;
}

struct ShellFolderName
{
    const char* name;
    ShellFolder folder;
};

static const ShellFolderName shellFolderNames[] = {
    {"APPDATA", ShellFolder::AppData},
    {"PROGRAMFILES", ShellFolder::ProgramFiles},
    {"PROGRAMFILES(X86)", ShellFolder::ProgramFilesX86},
    {"COMMONPROGRAMFILES", ShellFolder::CommonProgramFiles},
    {"COMMONPROGRAMFILES(X86)", ShellFolder::CommonProgramFilesX86},
};

struct ModuleNameName
{
    const char* name;
    ModuleName part;
};

static const ModuleNameName moduleNames[] = {
    {"MODULEPATH", ModuleName::Folder},
    {"MODULENAME", ModuleName::FileName},
    {"MODULEBASENAME", ModuleName::BaseName},
};

static bool equals_ignoring_ascii_case(const char* a, const char* b)
{
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    while (*a != '\0' && upper(*a) == upper(*b))
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The names answered here are matched without regard to the case of their ASCII letters; all others go to
// the process environment as given.
int utf8_getenv(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    for (const ModuleNameName& entry : moduleNames)
    {
        if (equals_ignoring_ascii_case(name, entry.name))
            return push_module_name(L, entry.part);
    }
    for (const ShellFolderName& entry : shellFolderNames)
    {
        if (equals_ignoring_ascii_case(name, entry.name))
            return push_shell_folder(L, entry.folder);
    }
    const char* value = std::getenv(name);
    if (value == nullptr)
        return 0;
    lua_pushstring(L, value);
    return 1;
}

int utf8_getuserdatapath(lua_State* L)
{
    return push_shell_folder(L, ShellFolder::AppData);
}
