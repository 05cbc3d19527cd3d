// The native functions of the `utf8` Lua library, shared between the files that hold them and the opener,
// with the two helpers that every file and pipe function uses for its handle and its error result.
#pragma once

#include <cstdio>

struct lua_State;

// Registry name of the metatable that closes a folder listing left open by a Lua error.
constexpr const char* folderListingType = "tw3.utf8.folder_listing";

int utf8_open(lua_State* L);
int utf8_remove(lua_State* L);
int utf8_rename(lua_State* L);
int utf8_stat(lua_State* L);
int utf8_dir(lua_State* L);
int utf8_chdir(lua_State* L);
int utf8_pwd(lua_State* L);
int utf8_mkdir(lua_State* L);
int utf8_close_file(lua_State* L);
int utf8_close_folder_listing(lua_State* L);

int utf8_popen(lua_State* L);
int utf8_execute(lua_State* L);
int utf8_launch(lua_State* L);
int utf8_reveal(lua_State* L);
int utf8_close_pipe(lua_State* L);

int utf8_less(lua_State* L);
int utf8_upper(lua_State* L);
int utf8_lower(lua_State* L);

int utf8_getenv(lua_State* L);
int utf8_getuserdatapath(lua_State* L);

// Pushes a Lua file handle that holds no file yet. It takes the environment of the running function, whose
// `__close` field later closes it, so only `utf8.open` and `utf8.popen` call this.
FILE** push_file_handle(lua_State* L);

// Pushes nil, the message "<name>: <error text>" (the error text alone without a name) and the error number.
int push_file_error(lua_State* L, const char* name, int error);
