/*
 * Does the library's file and folder work through C stdio and POSIX calls, passing path bytes on
 * unchanged. An open file or folder listing is held in a userdata made before the resource is
 * opened, so the collector can release it after a Lua error. Failure takes several forms: open,
 * remove and rename answer nil, a message and a number, stat and pwd answer nothing, mkdir answers
 * false, dir adds an error number, and chdir raises an error.
 */
#include "scripting/lua_host/lua_utf8_functions.h"

#include <lua.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

FILE** push_file_handle(lua_State* L)
{
    // The pointer is cleared before the metatable is attached, so a handle whose open fails is
    // collected as a closed file.
    FILE** handle = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
    *handle = nullptr;
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_setmetatable(L, -2);
    return handle;
}

int push_file_error(lua_State* L, const char* name, int error)
{
    lua_pushnil(L);
    if (name != nullptr)
        lua_pushfstring(L, "%s: %s", name, std::strerror(error));
    else
        lua_pushstring(L, std::strerror(error));
    lua_pushinteger(L, error);
    return 3;
}

static int push_success_or_error(lua_State* L, bool succeeded, const char* name)
{
    // Saved before any Lua call can change it; callers make the system call right in the argument
    // list for the same reason.
    const int error = errno;
    if (!succeeded)
        return push_file_error(L, name, error);
    lua_pushboolean(L, 1);
    return 1;
}

int utf8_open(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    // Made before fopen, because running out of memory here would otherwise leak an open file.
    // After a failed open the empty handle stays below the three results and is not returned.
    FILE** handle = push_file_handle(L);
    *handle = std::fopen(path, mode);
    return *handle != nullptr ? 1 : push_file_error(L, path, errno);
}

int utf8_close_file(lua_State* L)
{
    FILE** handle = static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    // The stream is gone even when fclose reports an error, so the pointer is cleared either way.
    const bool closed = std::fclose(*handle) == 0;
    *handle = nullptr;
    return push_success_or_error(L, closed, nullptr);
}

int utf8_remove(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    return push_success_or_error(L, std::remove(path) == 0, path);
}

int utf8_rename(lua_State* L)
{
    const char* from = luaL_checkstring(L, 1);
    const char* to = luaL_checkstring(L, 2);
    // The message names the old path even when the new one caused the failure.
    return push_success_or_error(L, std::rename(from, to) == 0, from);
}

static const char* file_type_name(mode_t mode)
{
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISREG(mode))
        return "regular";
    if (S_ISCHR(mode))
        return "character special";
    return "unknown";
}

static void set_number_field(lua_State* L, const char* key, lua_Number value)
{
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

// Linux keeps a birth time only on some file systems; where it has none, the status change time is the
// nearest thing it records.
int utf8_stat(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    struct statx info;
    // With no flags given, links are followed and the target is described.
    if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return 0;
    const statx_timestamp created = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_ctime;
    lua_createtable(L, 0, 5);
    lua_pushstring(L, file_type_name(info.stx_mode));
    lua_setfield(L, -2, "type");
    set_number_field(L, "size", static_cast<lua_Number>(info.stx_size));
    set_number_field(L, "accesTime", static_cast<lua_Number>(info.stx_atime.tv_sec));
    set_number_field(L, "modificationTime", static_cast<lua_Number>(info.stx_mtime.tv_sec));
    set_number_field(L, "creationTime", static_cast<lua_Number>(created.tv_sec));
    return 1;
}

int utf8_close_folder_listing(lua_State* L)
{
    DIR** listing = static_cast<DIR**>(luaL_checkudata(L, 1, folderListingType));
    if (*listing != nullptr)
        closedir(*listing);
    *listing = nullptr;
    return 0;
}

// Links to folders count as folders, as the Windows listing reports them.
static bool is_folder_entry(DIR* listing, const dirent* entry)
{
    // The entry's own type usually saves a system call. Only links and unknown types are looked
    // up, relative to the open folder; a dangling link fails there and is listed as a file.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return entry->d_type == DT_DIR;
    struct stat info;
    return fstatat(dirfd(listing), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

static bool is_dot_entry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

static void append_name(lua_State* L, int table, const char* name)
{
    lua_pushstring(L, name);
    // The `root` field does not count towards the length, so the first name goes to index 1.
    lua_rawseti(L, table, static_cast<int>(lua_objlen(L, table)) + 1);
}

static void push_listing_table(lua_State* L, int root)
{
    lua_newtable(L);
    lua_pushvalue(L, root);
    lua_setfield(L, -2, "root");
}

// Stack on entry: the root folder text on top. Leaves files and folders above it.
static int list_folder(lua_State* L, DIR** listing)
{
    const int root = lua_gettop(L);
    push_listing_table(L, root);
    push_listing_table(L, root);
    const int files = root + 1;
    const int folders = root + 2;
    *listing = opendir(lua_tostring(L, root));
    if (*listing == nullptr)
    {
        // The two tables, still without names, come before the error number.
        lua_pushinteger(L, errno);
        return 3;
    }
    while (const dirent* entry = readdir(*listing))
    {
        if (!is_dot_entry(entry->d_name))
            append_name(L, is_folder_entry(*listing, entry) ? folders : files, entry->d_name);
    }
    return 2;
}

int utf8_dir(lua_State* L)
{
    const char* given = luaL_optstring(L, 1, "");
    const size_t length = std::strlen(given);
    // The root ends in a slash so that names can be appended: "" gives "./", "a" gives "a/", and
    // "a/" stays.
    if (length == 0)
        lua_pushliteral(L, "./");
    else
        lua_pushfstring(L, given[length - 1] == '/' ? "%s" : "%s/", given);
    DIR** listing = static_cast<DIR**>(lua_newuserdata(L, sizeof(DIR*)));
    *listing = nullptr;
    luaL_getmetatable(L, folderListingType);
    lua_setmetatable(L, -2);
    // Puts the userdata below the root text, where list_folder expects the text on top; staying on
    // the stack also keeps it from being collected during the listing.
    lua_insert(L, -2);
    const int results = list_folder(L, listing);
    if (*listing != nullptr)
        closedir(*listing);
    *listing = nullptr;
    return results;
}

int utf8_chdir(lua_State* L)
{
    const char* folder = luaL_checkstring(L, 1);
    // The working folder belongs to the whole process, so this moves relative paths for every Lua
    // state.
    if (chdir(folder) != 0)
        return luaL_error(L, "Can't change directory to %s.", folder);
    return 0;
}

int utf8_pwd(lua_State* L)
{
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr)
        return 0;
    lua_pushstring(L, folder);
    return 1;
}

int utf8_mkdir(lua_State* L)
{
    const char* folder = luaL_checkstring(L, 1);
    // Creates one level only, with permissions reduced by the process's umask; an existing folder
    // also gives false.
    lua_pushboolean(L, mkdir(folder, 0777) == 0);
    return 1;
}
