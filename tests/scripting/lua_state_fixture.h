// Test helpers for Lua states: a temporary folder, environment variables set for one test, files written
// as text or as a precompiled chunk, and a fixture whose state is closed after each test.
#pragma once

#include "product_scripts_fixture.h"
#include "temp_folder.h"
#include "scripting/lua_host/host_info.h"
#include "scripting/lua_host/lua_state.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// Sets (or, given null, unsets) one environment variable and restores it when the test ends.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnvironment() { old_ ? setenv(name_.c_str(), old_->c_str(), 1) : unsetenv(name_.c_str()); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline void write_file(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline int append_chunk(lua_State*, const void* bytes, size_t size, void* out)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// Writes the source as a precompiled Lua 5.1 chunk, as the product's ".lbin" files are made.
inline void write_precompiled(const std::string& path, const std::string& source)
{
    lua_State* L = luaL_newstate();
    ASSERT_EQ(luaL_loadstring(L, source.c_str()), 0);
    std::string bytes;
    lua_dump(L, append_chunk, &bytes);
    lua_close(L);
    write_file(path, bytes);
}

// The product's own support scripts copied into `<folder>/Velmora/Tarnwell TW-3`, where
// `productSupportScriptPath` finds them once PROGRAMFILES names `folder`.
inline std::string install_product_scripts(const std::string& folder)
{
    const std::string product = folder + "/Velmora/Tarnwell TW-3";
    std::filesystem::create_directories(product);
    for (const char* script : {"support.lua", "qel_env_setup.lua"})
        std::filesystem::copy_file(std::string(TW3_SOURCE_DIR) + "/lua/" + script, product + "/" + script);
    return product;
}

class LuaStateTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        closeLuaState(L);
        runningInStandaloneHost = false;
    }

    lua_State* prepared(const char* supportPath, const char* prelude)
    {
        L = newLuaStateWithOwner(this);
        prepareLuaState(L, supportPath, prelude);
        return L;
    }

    // The result of a Lua expression, as text ("nil" for nil).
    std::string eval(const char* expression)
    {
        const std::string chunk = std::string("return tostring(") + expression + ")";
        if (luaL_dostring(L, chunk.c_str()) != 0)
        {
            std::string message = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + message;
        }
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    ScopedEnvironment debugging_{"QEL_IS_DEBUGGING", nullptr};
    ScopedEnvironment buildDirectory_{"QEL_LOAD_FROM_BUILD_DIRECTORY", nullptr};
    lua_State* L = nullptr;
};
