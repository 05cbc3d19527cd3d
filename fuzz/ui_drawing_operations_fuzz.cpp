// Turns any bytes into what a GUI script could hand the editor: bitmaps made from fuzzed sizes, formats and
// pixel data, fonts from fuzzed faces, styles and heights, and a list of drawing operations whose elements
// are numbers (ordinary and extreme), strings, tables, booleans, bitmaps and fonts. The list is drawn into an
// image as a paint draws it and into a bitmap through renderGCOnBitmap with a fuzzed scale, filter and
// gamma; then the bitmap methods run on what was made. Lua errors are expected; crashes, sanitizer reports
// and hangs are not.
#include <fuzzer/FuzzedDataProvider.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "ui/lua_component.h"
#include "ui/lua_component_drawing.h"

namespace
{
const int operationCodes[] = {0,   10,  20,  30,  100, 110, 120, 150, 160, 200, 210,
                              220, 250, 251, 260, 261, 270, 300, 310, 410, 500};
const double extremes[] = {0.0,
                           -0.0,
                           0.5,
                           -0.5,
                           -1.0,
                           255.0,
                           256.0,
                           65536.0,
                           2147483648.0,
                           -2147483649.0,
                           1e300,
                           -1e300,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::denorm_min()};
const char* const formats[] = {"single", "rgb", "rgba", "argb", ""};
const char* const filters[] = {"lanczos4", "box", "tent", "kaiser", "mitchell", "lanczos12", "unknown", ""};

// Made once for the whole run and never shut down: at exit the framework's own statics may already be gone.
void start_framework()
{
    static const bool started = []
    {
        juce::initialiseJuce_GUI();
        return true;
    }();
    (void)started;
}

void push_number(FuzzedDataProvider& in, lua_State* L)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3))
    {
    case 0:
        lua_pushnumber(L, in.ConsumeIntegralInRange<int>(-4, 300));
        break;
    case 1:
        lua_pushnumber(L, in.ConsumeFloatingPoint<double>());
        break;
    case 2:
        lua_pushnumber(L, in.PickValueInArray(extremes));
        break;
    default:
        lua_pushnumber(L, in.ConsumeFloatingPointInRange<double>(-100.0, 100.0));
        break;
    }
}

// One element of an operation; `bitmaps` and `fonts` are stack positions of tables of made values.
void push_element(FuzzedDataProvider& in, lua_State* L, int bitmaps, int fonts)
{
    switch (in.ConsumeIntegralInRange<int>(0, 9))
    {
    case 0:
        lua_pushnil(L);
        break;
    case 1:
    case 2:
    case 3:
        push_number(in, L);
        break;
    case 4:
    {
        const std::string text = in.ConsumeRandomLengthString(24);
        lua_pushlstring(L, text.data(), text.size());
        break;
    }
    case 5:
        lua_rawgeti(L, bitmaps, in.ConsumeIntegralInRange<int>(1, 3));
        break;
    case 6:
        lua_rawgeti(L, fonts, in.ConsumeIntegralInRange<int>(1, 2));
        break;
    case 7:
    {
        const int count = in.ConsumeIntegralInRange<int>(0, 9);
        lua_createtable(L, count, 0);
        for (int k = 1; k <= count; ++k)
        {
            push_number(in, L);
            lua_rawseti(L, -2, k);
        }
        break;
    }
    case 8:
        lua_pushboolean(L, in.ConsumeBool());
        break;
    default:
        lua_newuserdata(L, 8);
        break;
    }
}

// platformGUI.<name>(...) as a protected call with `count` arguments already pushed above the function;
// leaves its first result (nil on an error).
void call_protected(lua_State* L, int count)
{
    if (lua_pcall(L, count, 1, 0) != 0)
    {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

void push_platform_function(lua_State* L, const char* name)
{
    lua_getglobal(L, "platformGUI");
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
}

// A bitmap from fuzzed arguments, or a plain 8 x 8 "rgba" one when those are refused.
void push_bitmap(FuzzedDataProvider& in, lua_State* L)
{
    push_platform_function(L, "createBitmap");
    const bool small = in.ConsumeBool();
    if (small)
    {
        lua_pushinteger(L, in.ConsumeIntegralInRange<int>(-1, 24));
        lua_pushinteger(L, in.ConsumeIntegralInRange<int>(-1, 24));
    }
    else
    {
        push_number(in, L);
        push_number(in, L);
    }
    lua_pushstring(L, in.PickValueInArray(formats));
    int count = 3;
    if (in.ConsumeBool())
    {
        const std::string data = in.ConsumeRandomLengthString(24 * 24 * 4 + 8);
        lua_pushlstring(L, data.data(), data.size());
        ++count;
    }
    call_protected(L, count);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        luaL_dostring(L, "return platformGUI.createBitmap(8, 8, 'rgba')");
    }
}

void push_font(FuzzedDataProvider& in, lua_State* L)
{
    push_platform_function(L, "createFont");
    const int count = in.ConsumeIntegralInRange<int>(0, 5);
    for (int k = 0; k < count; ++k)
    {
        if (k == 0 && in.ConsumeBool())
            lua_pushinteger(L, in.ConsumeIntegralInRange<int>(0, 4));
        else if (k == 3 && in.ConsumeBool())
        {
            const std::string sample = in.ConsumeRandomLengthString(8);
            lua_pushlstring(L, sample.data(), sample.size());
        }
        else if (k == 2)
            lua_pushnumber(L, in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-10.0, 80.0)
                                               : in.PickValueInArray(extremes));
        else
            push_number(in, L);
    }
    call_protected(L, count);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        luaL_dostring(L, "return platformGUI.createFont(1, 0, 12)");
    }
}

void push_operations(FuzzedDataProvider& in, lua_State* L, int bitmaps, int fonts)
{
    const int count = in.ConsumeIntegralInRange<int>(0, 24);
    lua_createtable(L, count, 0);
    for (int i = 1; i <= count; ++i)
    {
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
            push_element(in, L, bitmaps, fonts);
        else
        {
            const int elements = in.ConsumeIntegralInRange<int>(0, 19);
            lua_createtable(L, elements + 1, 0);
            lua_pushinteger(L, in.ConsumeIntegralInRange<int>(0, 20) == 0
                                   ? in.ConsumeIntegral<int16_t>()
                                   : in.PickValueInArray(operationCodes));
            lua_rawseti(L, -2, 1);
            for (int k = 2; k <= elements + 1; ++k)
            {
                push_element(in, L, bitmaps, fonts);
                lua_rawseti(L, -2, k);
            }
        }
        lua_rawseti(L, -2, i);
    }
}

void run_bitmap_methods(FuzzedDataProvider& in, lua_State* L, int bitmaps)
{
    static const char* const calls[] = {
        "local b = ... return platformGUI.cropBitmap(b)",
        "local b = ... return b:CopyAlphaChannel()",
        "local b = ... b:InvertAlphaChannel()",
        "local b = ... b:Clear()",
        "local b = ... return b:Clone():Width()",
        "local b = ... return b:PixelFormat(), b:Editable()",
    };
    const int count = in.ConsumeIntegralInRange<int>(0, 4);
    for (int k = 0; k < count; ++k)
    {
        if (luaL_loadstring(L, in.PickValueInArray(calls)) != 0)
        {
            lua_pop(L, 1);
            continue;
        }
        lua_rawgeti(L, bitmaps, in.ConsumeIntegralInRange<int>(1, 3));
        if (lua_pcall(L, 1, 0, 0) != 0)
            lua_pop(L, 1);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    start_framework();
    FuzzedDataProvider in(data, size);
    auto component = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 48, 48);
    lua_State* L = component->getLuaState();
    if (L == nullptr)
        return 0;

    lua_createtable(L, 3, 0);
    const int bitmaps = lua_gettop(L);
    for (int k = 1; k <= 3; ++k)
    {
        push_bitmap(in, L);
        lua_rawseti(L, bitmaps, k);
    }
    lua_createtable(L, 2, 0);
    const int fonts = lua_gettop(L);
    for (int k = 1; k <= 2; ++k)
    {
        push_font(in, L);
        lua_rawseti(L, fonts, k);
    }

    push_operations(in, L, bitmaps, fonts);
    const int list = lua_gettop(L);
    {
        juce::Image image(juce::Image::ARGB, 48, 48, true);
        juce::Graphics g(image);
        drawOperationsInPaint(L, list, *component, g);
    }

    push_platform_function(L, "renderGCOnBitmap");
    lua_pushvalue(L, list);
    lua_rawgeti(L, bitmaps, in.ConsumeIntegralInRange<int>(1, 3));
    if (in.ConsumeBool())
        lua_pushnumber(L, in.PickValueInArray({1.0, 0.5, 0.25, 2.0, 3.0, 0.75, 0.0, -1.0, 1e-9}));
    else
        push_number(in, L);
    lua_pushstring(L, in.PickValueInArray(filters));
    push_number(in, L);
    call_protected(L, 5);
    lua_pop(L, 1);

    run_bitmap_methods(in, L, bitmaps);
    lua_settop(L, 0);
    component.reset();
    return 0;
}
