/*
 * Serves the script calls that add modules, make existing modules voices of another, and read or
 * set facts of the synth. Adding goes from a type name through the type repository to a creator,
 * then to the synth with a shortened name and a creation text. Joining existing modules goes
 * through add_voice, which refuses cycles. Calls that add or join modules need a graph under
 * construction and do nothing outside it, while the polyphony, rate, type and name calls need just
 * a synth.
 */
#include <charconv>
#include <string>
#include <type_traits>

#include "modular/graph/synth_wrapper_module.h"
#include "modular/records/class_module_bridge.h"
#include "params/number_text.h"
#include "scripting/dsp/graph_functions.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

#include <lua.hpp>

// Appends a number as a standard C++ stream writes it (an int in decimal, a float in six significant
// digits: "0.5", "1000", "1e-05"), whatever the process or global locale says.
template <class Number> static void append_stream_number(std::string& text, Number value)
{
    // 32 characters leave room to spare: the longest 32-bit int, "-2147483648", takes 11, and a
    // float such as "-1.17549e-38" takes 12.
    char digits[32];
    std::to_chars_result written{};
    if constexpr (std::is_floating_point_v<Number>)
        written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
    else
        written = std::to_chars(digits, digits + sizeof digits, value);
    // A failed conversion gives an empty range, so nothing is appended.
    text.append(digits, written.ec == std::errc() ? written.ptr : digits);
}

// The creation arguments from the third on (rate and block size come from the synth), each with a blank.
static std::string default_creation_arguments(const QELModuleTypeUse& type)
{
    std::string text;
    for (int index = 2; index < type.getParameterCount(); ++index)
    {
        const QELParameter* argument = type.getParameter(index);
        // A missing argument gets kind -1 and falls to the last branch, whose 0 keeps the later
        // arguments in their positions. An int default of 4, an argument of another kind and a
        // float default of 0.5 give "4 0 0.5 ".
        const int kind = argument != nullptr ? argument->getKind() : -1;
        if (kind == creation_argument_int)
            append_stream_number(text, argument->getIntDefault());
        else if (kind == creation_argument_float)
            append_stream_number(text, argument->getFloatDefault());
        else
            text += '0';
        text += ' ';
    }
    return text;
}

// Counts by repeated division: 128 goes to 12 and then to 1, which makes 3. Values below 10,
// negative ones included, count as one digit.
static int decimal_digits(int value)
{
    int digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

static void place_module(LuaSynth* synth, const char* name, const QELModuleTypeUse& type,
                         const char* arguments, bool poly)
{
    // An empty text from the script selects the type's defaults; any other text is passed on whole
    // and is not filled up with defaults.
    const std::string text = arguments[0] != '\0' ? std::string(arguments) : default_creation_arguments(type);
    if (!poly)
    {
        synth->addModule(graph_name(name).text, type.getCreator(), true, text.c_str());
        return;
    }
    // Voices append "_" and their number: the name leaves room for them, so that no voice is cut back to
    // the prototype's name.
    const int voices = synth->getPolyphony() > 1 ? synth->getPolyphony() : 1;
    // With 16 voices the longest suffix is "_16", so 1 + 2 = 3 characters are held back and the
    // name is cut to 60. A single voice holds nothing back. The polyphony is read at this moment,
    // so the room matches the value set before the module is added.
    const size_t suffix = voices > 1 ? 1 + static_cast<size_t>(decimal_digits(voices)) : 0;
    synth->addPolyModule(graph_name(name, graph_name_room - suffix).text, type.getCreator(), true,
                         text.c_str());
}

static int add_module(lua_State* L, bool poly)
{
    LuaSynth* synth = graph_building_synth(L);
    if (synth == nullptr)
        return 0;
    const char* name = luaL_checkstring(L, 1);
    const char* typeName = luaL_checkstring(L, 2);
    const char* arguments = luaL_optstring(L, 3, "");
    CTypeRepository* registry = synth->getTypeRepository();
    const QELModuleTypeUse* type = registry != nullptr ? registry->findModuleType(typeName) : nullptr;
    // Raised before place_module builds its strings, because the long jump would skip their
    // destructors.
    if (type == nullptr)
        return luaL_error(L, "Unknown module type: %s", typeName);
    place_module(synth, name, *type, arguments, poly);
    return 0;
}

int graph_add(lua_State* L)
{
    return add_module(L, false);
}

int graph_add_poly(lua_State* L)
{
    return add_module(L, true);
}

int graph_add_sub_synth(lua_State* L)
{
    LuaSynth* synth = graph_building_synth(L);
    if (synth == nullptr)
        return 0;
    const char* name = luaL_checkstring(L, 1);
    const char* typeName = luaL_checkstring(L, 2);
    const char* code = luaL_checkstring(L, 3);
    const QelSubSynthType* type = synth->getInterface()->findSubSynthType(typeName);
    if (type == nullptr)
        return luaL_error(L, "Unknown sub-synth type: %s", typeName);
    t_module* host =
        synth->addModule(graph_name(name).text, create_class_module<QelDSPInterfaceModule>, true, nullptr);
    if (host == nullptr)
        return 0;
    // The description lives on this stack frame and its code pointer belongs to a Lua argument, so
    // both are sure to be valid only until this call returns.
    QelSubSynthDescription description{type->typeName, type->create,         type->destroy,
                                       code,           synth->getLuaState(), synth->getTypeRepository()};
    synth->sendToModuleAndVoices(host, pointer, &description);
    return 0;
}

// A record may not become a voice of itself, nor of a module that already is its voice.
static bool makes_voice_cycle(const t_module* prototype, const t_module* voice)
{
    // Walks up from the prototype itself, so a module paired with itself is caught at the first
    // step. If b is already a voice of a, a request to make a a voice of b goes from b to a and is
    // refused.
    for (const t_module* record = prototype; record != nullptr; record = record->prototype)
    {
        if (record == voice)
            return true;
    }
    return false;
}

static void add_voice(LuaSynth* synth, t_module* prototype, t_module* voice)
{
    // A refused pair is skipped without an error, so a table that lists its prototype twice still
    // gets its other voices added.
    if (!makes_voice_cycle(prototype, voice))
        synth->addVoice(prototype, voice);
}

// Every name is checked before any voice is added, so that a failing call leaves the graph unchanged.
static void check_voice_names(lua_State* L, LuaSynth* synth, int count)
{
    for (int index = 1; index <= count; ++index)
    {
        lua_rawgeti(L, 1, index);
        if (!lua_isstring(L, -1))
            luaL_error(L, "Expected string at index %d", index);
        // lua_isstring accepts numbers too, and lua_tostring then converts the copy on the stack,
        // not the table's entry. The copy is popped only after the error text that may use the
        // name.
        const char* name = lua_tostring(L, -1);
        if (graph_found(synth, name) == nullptr)
            luaL_error(L, "Module %s does not exist", name);
        lua_pop(L, 1);
    }
}

static t_module* found_at(lua_State* L, LuaSynth* synth, int index)
{
    lua_rawgeti(L, 1, index);
    t_module* record = graph_found(synth, lua_tostring(L, -1));
    lua_pop(L, 1);
    // The record does not depend on the popped name. check_voice_names has already found every
    // entry, which is why graph_make_polyphonic_module uses the results without a null check.
    return record;
}

int graph_make_polyphonic_module(lua_State* L)
{
    LuaSynth* synth = graph_building_synth(L);
    if (synth == nullptr)
        return 0;
    luaL_checktype(L, 1, LUA_TTABLE);
    const int count = static_cast<int>(lua_objlen(L, 1));
    if (count <= 1)
        return luaL_error(L, "Expected table with more than one array elements");
    check_voice_names(L, synth, count);
    t_module* prototype = found_at(L, synth, 1);
    // The first entry is the prototype and the rest are offered as its voices in table order:
    // {"a", "b", "c"} adds b to a, then c.
    for (int index = 2; index <= count; ++index)
        add_voice(synth, prototype, found_at(L, synth, index));
    return 0;
}

int graph_enslave(lua_State* L)
{
    LuaSynth* synth = graph_building_synth(L);
    if (synth == nullptr)
        return 0;
    t_module* master = graph_child(synth, luaL_checkstring(L, 1));
    t_module* slave = graph_child(synth, luaL_checkstring(L, 2));
    // An unknown name on either side leaves the graph as it was and raises nothing, unlike
    // makePolyphonicModule.
    if (master != nullptr && slave != nullptr)
        add_voice(synth, master, slave);
    return 0;
}

int graph_set_polyphony(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    // A number outside the range is held at the nearer limit rather than rejected, so -3 sets 0.
    if (synth != nullptr)
        synth->setPolyphony(graph_bounded_int(L, 1, 0, SimpleSynth::max_polyphony));
    return 0;
}

int graph_get_polyphony(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    if (synth == nullptr)
        return 0;
    lua_pushinteger(L, synth->getPolyphony());
    return 1;
}

int graph_get_sampling_rate(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    if (synth == nullptr)
        return 0;
    lua_pushinteger(L, synth->getSampleRate());
    return 1;
}

int graph_get_module_type(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    if (synth == nullptr)
        return 0;
    // Lets an explicit nil through, which stands for the module added last, but raises an argument
    // error when nothing is passed at all.
    luaL_checkany(L, 1);
    const t_module* record = nullptr;
    if (lua_isnil(L, 1))
        record = graph_last_module(L, synth);
    else
    {
        const char* name = luaL_checkstring(L, 1);
        record = graph_module_by_name(synth, name);
        if (record == nullptr)
            return luaL_error(L, "Module %s doesn't exist.", name);
    }
    lua_pushstring(L, record->type_name);
    return 1;
}

int graph_get_last_module_name(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    if (synth == nullptr)
        return 0;
    lua_pushstring(L, graph_last_module(L, synth)->name);
    return 1;
}
