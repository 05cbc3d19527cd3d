// The product's host parameters as its own scripts define them: lua/parameter_converter.lua with
// lua/tarnwell_tw3_params.lua from the source tree, run in a plain Lua state of the test's own. Tests take
// ranges, labels, the host's 0..1 form and display texts from here rather than copying them, so a changed
// definition cannot leave a test checking the old one. Indices count from 0, as the host's do.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <vector>

class ProductParameterScripts
{
public:
    struct Definition
    {
        std::string name;
        double min = 0.0;
        double max = 0.0;
        double defaultValue = 0.0;
        std::vector<std::string> labels;
    };

    ProductParameterScripts() : L_(luaL_newstate())
    {
        luaL_openlibs(L_);
        const std::string start = std::string("package.path = '") + TW3_SOURCE_DIR + "/lua/?.lua'\n"
                                  "require 'parameter_converter'\n"
                                  "callbacks.initializeParameterConverter()\n"
                                  "return require('tarnwell_tw3_params').parameters\n";
        if (luaL_dostring(L_, start.c_str()) != 0)
        {
            ADD_FAILURE() << "the parameter scripts do not load: " << lua_tostring(L_, -1);
            return;
        }
        const int count = static_cast<int>(lua_objlen(L_, -1));
        for (int k = 1; k <= count; ++k)
        {
            lua_rawgeti(L_, -1, k);
            definitions_.push_back(readDefinition());
            lua_pop(L_, 1);
        }
        lua_settop(L_, 0);
    }
    ~ProductParameterScripts() { lua_close(L_); }
    ProductParameterScripts(const ProductParameterScripts&) = delete;
    ProductParameterScripts& operator=(const ProductParameterScripts&) = delete;

    int count() const { return static_cast<int>(definitions_.size()); }
    const Definition& operator[](int index) const { return definitions_.at(static_cast<size_t>(index)); }

    // The place of the parameter named `name`, or -1.
    int indexOf(const std::string& name) const
    {
        for (size_t k = 0; k < definitions_.size(); ++k)
            if (definitions_[k].name == name)
                return static_cast<int>(k);
        return -1;
    }

    // The real value that label `label` of a choice stands for.
    float valueOf(int index, const std::string& label) const
    {
        const std::vector<std::string>& labels = (*this)[index].labels;
        for (size_t k = 0; k < labels.size(); ++k)
            if (labels[k] == label)
                return static_cast<float>(k + 1);
        ADD_FAILURE() << (*this)[index].name << " has no label " << label;
        return 0.0f;
    }

    // The host's 0..1 form of a real value, and back, as the plug-in's converter states answer them.
    float toNormal(int index, double value) const
    {
        return static_cast<float>(callNumber("toNormal", index, value));
    }
    double fromNormal(int index, double normal) const { return callNumber("fromNormal", index, normal); }

    std::string display(int index, double value) const
    {
        const int top = lua_gettop(L_);
        std::string text;
        if (call("getParameterDisplay", index, value) && lua_isstring(L_, -1))
            text = lua_tostring(L_, -1);
        lua_settop(L_, top);
        return text;
    }

private:
    Definition readDefinition() const
    {
        Definition definition;
        lua_getfield(L_, -1, "name");
        definition.name = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "";
        lua_getfield(L_, -2, "min");
        definition.min = lua_tonumber(L_, -1);
        lua_getfield(L_, -3, "max");
        definition.max = lua_tonumber(L_, -1);
        lua_getfield(L_, -4, "default");
        definition.defaultValue = lua_isnumber(L_, -1) ? lua_tonumber(L_, -1) : definition.min;
        lua_pop(L_, 4);
        lua_getfield(L_, -1, "labels");
        if (lua_istable(L_, -1))
            for (int k = 1; k <= static_cast<int>(lua_objlen(L_, -1)); ++k)
            {
                lua_rawgeti(L_, -1, k);
                const char* label = lua_tostring(L_, -1);
                definition.labels.push_back(label ? label : "");
                lua_pop(L_, 1);
            }
        lua_pop(L_, 1);
        return definition;
    }

    // Leaves the hook's one result on the stack; false (with a test failure) when it raised an error.
    bool call(const char* hook, int index, double value) const
    {
        lua_getglobal(L_, "callbacks");
        lua_getfield(L_, -1, hook);
        lua_remove(L_, -2);
        lua_pushinteger(L_, index + 1);
        lua_pushnumber(L_, value);
        if (lua_pcall(L_, 2, 1, 0) == 0)
            return true;
        ADD_FAILURE() << hook << ": " << lua_tostring(L_, -1);
        return false;
    }

    double callNumber(const char* hook, int index, double value) const
    {
        const int top = lua_gettop(L_);
        const double result = call(hook, index, value) ? lua_tonumber(L_, -1) : 0.0;
        lua_settop(L_, top);
        return result;
    }

    lua_State* L_;
    std::vector<Definition> definitions_;
};
