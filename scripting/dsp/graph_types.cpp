/*
 * Turns the module types of a synth's registry into nested Lua tables. graph_get_types walks the
 * top-level categories, and append_category adds a table for each to one flat array, so a
 * subcategory appears after its parent instead of inside it. Each module type becomes a table made
 * by push_type, whose lists come from the other push helpers. They work through the Lua stack
 * alone: each push function leaves one new value on top, and its caller stores that value before
 * going on.
 */
#include "modular/registry/type_registry.h"
#include "scripting/dsp/graph_functions.h"
#include "scripting/dsp/lua_synth.h"

#include <lua.hpp>

#include <charconv>
#include <string>

static void push_port_names(lua_State* L, const QELModuleTypeUse& type, bool inlets)
{
    const int count = inlets ? type.getInletCount() : type.getOutletCount();
    lua_createtable(L, count, 0);
    for (int index = 0; index < count; ++index)
    {
        lua_pushstring(L, inlets ? type.getInletName(index) : type.getOutletName(index));
        // Takes the name off the stack again. C index 0 lands at Lua index 1, so the list has the
        // length Lua expects.
        lua_rawseti(L, -2, index + 1);
    }
}

// A number as Lua writes one ("%.14g"), whatever the process locale says of the decimal point.
static std::string lua_number_text(double value)
{
    // The longest text at 14 digits, such as -1.2345678901234e-300, has 21 characters, so 32 are
    // enough. to_chars writes no terminator, hence the length taken from its end pointer.
    char text[32];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 14);
    return std::string(text, written.ec == std::errc() ? written.ptr : text);
}

// Integer arguments keep their range in the integer fields; their float fields are all 0.
static void push_creation_arguments(lua_State* L, const QELModuleTypeUse& type)
{
    lua_createtable(L, type.getParameterCount(), 0);
    for (int index = 0; index < type.getParameterCount(); ++index)
    {
        const QELParameter* argument = type.getParameter(index);
        const bool whole = argument->getKind() == creation_argument_int;
        const double minimum = whole ? argument->getIntMinimum() : argument->getFloatMinimum();
        const double maximum = whole ? argument->getIntMaximum() : argument->getFloatMaximum();
        // An argument "voices" with bounds 1 and 16 reads "voices (1 to 16)".
        const std::string text = std::string(argument->getName()) + " (" + lua_number_text(minimum) + " to " +
                                 lua_number_text(maximum) + ")";
        lua_pushlstring(L, text.data(), text.size());
        lua_rawseti(L, -2, index + 1);
    }
}

static void push_messages(lua_State* L, const QELModuleTypeUse& type)
{
    lua_createtable(L, type.getMessageCount(), 0);
    for (int index = 0; index < type.getMessageCount(); ++index)
    {
        const QELMessage* message = type.getMessage(index);
        // The %d of lua_pushfstring reads an int, hence the cast. Id 3 with the name "Gain" gives
        // "3 - Gain".
        lua_pushfstring(L, "%d - %s", static_cast<int>(message->getId()), message->getName());
        lua_rawseti(L, -2, index + 1);
    }
}

static void push_type(lua_State* L, const QELModuleTypeUse& type)
{
    lua_createtable(L, 0, 7);
    lua_pushstring(L, type.getDisplayName());
    lua_setfield(L, -2, "name");
    lua_pushstring(L, type.getName());
    lua_setfield(L, -2, "type");
    lua_pushstring(L, type.getHelp());
    lua_setfield(L, -2, "help");
    push_port_names(L, type, true);
    lua_setfield(L, -2, "inputs");
    push_port_names(L, type, false);
    lua_setfield(L, -2, "outputs");
    push_creation_arguments(L, type);
    lua_setfield(L, -2, "init");
    push_messages(L, type);
    lua_setfield(L, -2, "parameters");
}

// Appends the category's table to the array on top, then its subcategories' tables after it.
static void append_category(lua_State* L, const QELCategoryUse& category)
{
    // The array part is sized for the types and the single hash slot for "name".
    lua_createtable(L, category.getModuleTypeCount(), 1);
    lua_pushstring(L, category.getName());
    lua_setfield(L, -2, "name");
    for (int index = 0; index < category.getModuleTypeCount(); ++index)
    {
        push_type(L, *category.getModuleType(index));
        lua_rawseti(L, -2, index + 1);
    }
    // Stores the finished category behind the last one: after three entries it becomes the fourth.
    // This must come before the recursion, which expects the outer array on top of the stack.
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    for (int index = 0; index < category.getSubcategoryCount(); ++index)
        append_category(L, *category.getSubcategory(index));
}

int graph_get_types(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    if (synth == nullptr)
        return 0;
    // Without a registry the script still gets a table, an empty one; without a synth it gets no
    // result at all.
    const CTypeRepository* registry = synth->getTypeRepository();
    lua_newtable(L);
    for (int index = 0; registry != nullptr && index < registry->getCategoryCount(); ++index)
        append_category(L, *registry->getCategory(index));
    return 1;
}
