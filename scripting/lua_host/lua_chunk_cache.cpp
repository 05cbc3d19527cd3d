#include "scripting/lua_host/lua_chunk_cache.h"

#include <lua.hpp>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/fork_hold.h"
#include "platform/kept.h"

namespace
{
// Enough for the product's scripts and start-up chunks many times over; patches that make texts of their own
// cannot grow it past this.
constexpr size_t largestText = 1 << 20;
constexpr size_t mostEntries = 512;
constexpr size_t mostBytes = 8 << 20;

class ChunkStore
{
public:
    // The bytecode kept for `key`, or null. Entries are never removed nor changed, so the answer stays valid.
    const std::string* find(const std::string& key)
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : &found->second;
    }

    void keep(std::string key, std::string bytecode)
    {
        std::lock_guard<std::mutex> guard(lock_);
        const size_t size = key.size() + bytecode.size();
        if (entries_.size() >= mostEntries || size > mostBytes - bytes_)
            return;
        if (entries_.emplace(std::move(key), std::move(bytecode)).second)
            bytes_ += size;
    }

private:
    ForkHeldMutex lock_;
    std::unordered_map<std::string, std::string> entries_;
    size_t bytes_ = 0;
};

// Never destroyed: a host's thread may make an instance while another ends the process.
ChunkStore& store()
{
    static ChunkStore& instance = kept_for_the_process(new ChunkStore());
    return instance;
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] ChunkStore& store_at_load = store();

// Chunk names are C strings, so the zero after the name ends it; a text that is its own name is kept once.
std::string store_key(const char* text, size_t length, const char* chunkName)
{
    std::string key;
    if (std::strlen(chunkName) == length && std::memcmp(chunkName, text, length) == 0)
        key.assign(1, '\1');
    else
    {
        key.assign(1, '\2');
        key += chunkName;
        key += '\0';
    }
    key.append(text, length);
    return key;
}

int append_bytecode(lua_State*, const void* bytes, size_t size, void* bytecode)
{
    static_cast<std::string*>(bytecode)->append(static_cast<const char*>(bytes), size);
    return 0;
}
} // namespace

int loadLuaText(lua_State* L, const char* text, size_t length, const char* chunkName)
{
    // Bytecode handed in goes to Lua unchanged; only what this store made itself is loaded from it.
    if (length == 0 || length > largestText || text[0] == LUA_SIGNATURE[0])
        return luaL_loadbuffer(L, text, length, chunkName);
    std::string key = store_key(text, length, chunkName);
    if (const std::string* bytecode = store().find(key))
    {
        if (luaL_loadbuffer(L, bytecode->data(), bytecode->size(), chunkName) == 0)
            return 0;
        lua_pop(L, 1);
    }
    const int status = luaL_loadbuffer(L, text, length, chunkName);
    if (status != 0)
        return status;
    std::string bytecode;
    if (lua_dump(L, append_bytecode, &bytecode) == 0)
        store().keep(std::move(key), std::move(bytecode));
    return 0;
}

int luaLoadTextShared(lua_State* L)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    if (loadLuaText(L, text, length, chunkName) == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}
