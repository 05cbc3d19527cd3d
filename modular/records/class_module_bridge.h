// The class-module bridge: it makes a StandardModule class a module type like any other. One allocation
// holds the module record followed, at a fixed offset, by the object of the class (the record's state
// area). The creator reads the creation line (sample rate, block size, the class's own fields, instance
// name), and one-line adapters turn the record's process, idle-process, load, reset, parameter-changed,
// capability and destroy slots into calls of the object. Every other slot keeps its default, so the module
// is set, read, saved and loaded through the parameters it registers.
//
// A class names its type with three constants:
//     static constexpr const char* typeName = "eq_band";
//     static constexpr int inputCount = 1;
//     static constexpr int outputCount = 1;
// and its family lists it among the class-based types of its record (modular/registry/type_registration.h)
// with one row, `class_module_row<EqBand>("EqBand", "", "Effects", &eq_band_entry)`, which takes the name,
// the ports and the creator from the class and registers the type with its entry when the category is filled,
// so that a registration always lists the ports the creator makes. The table of class-based types is the rows
// of the installed families.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <istream>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>

#include "modular/records/module.h"
#include "modular/records/standard_module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"

// Where the object begins after its record header; the same for every class.
constexpr size_t class_module_state_offset = (sizeof(t_module) + alignof(std::max_align_t) - 1) /
                                             alignof(std::max_align_t) * alignof(std::max_align_t);

// The object in the state area of a record made by create_class_module.
template <class C> C* class_module_object(t_module* record)
{
    return std::launder(reinterpret_cast<C*>(reinterpret_cast<char*>(record) + class_module_state_offset));
}

inline StandardModule* class_module_object(t_module* record)
{
    return class_module_object<StandardModule>(record);
}

// Shared by every class: the idle-process slot of a record whose object switched idle processing on.
void wrap_process_idle(t_module* record, int frames);
// The callback a posted deferred call carries: hands the record's object to StandardModule::runDeferredCall.
void class_module_run_deferred_call(t_module* record);

template <class C> void wrap_process(t_module* record, int frames)
{
    class_module_object<C>(record)->processBlock(frames, true);
}

template <class C> int wrap_load(t_module* record, std::istream& in)
{
    C* object = class_module_object<C>(record);
    const int result = object->previousLoad != nullptr ? object->previousLoad(record, in) : 0;
    object->stateLoaded();
    return result;
}

template <class C> void wrap_reset(t_module* record)
{
    class_module_object<C>(record)->reset();
}

template <class C> void wrap_parameter_changed(t_module* record, int id, int reason)
{
    class_module_object<C>(record)->parameterChanged(id, reason);
}

template <class C> int wrap_get_capability(t_module* record, int code, ...)
{
    return class_module_object<C>(record)->getCapability(code);
}

template <class C> int wrap_set_capability(t_module* record, int code, ...)
{
    va_list arguments;
    va_start(arguments, code);
    const bool handled = class_module_object<C>(record)->setCapability(code, &arguments);
    va_end(arguments);
    return handled ? 1 : 0;
}

// The record's names, ports and parameter list are gone by now; the caller frees the block afterwards.
template <class C> void wrap_destroy(t_module* record)
{
    C* object = class_module_object<C>(record);
    object->release();
    // The object was built as exactly C in place, so its own destructor is the right one.
    object->C::~C();
}

// Reads the sample rate and the block size of the creation line (the block size is not kept) and opens
// `fields` on the rest: the class's own fields and the instance name, read the same in every locale. A line
// whose rate and block size are unusable gives the reader's class fallback rate and a failed `fields`, so
// the class reads none of its fields and the name stays empty.
uint32_t class_module_read_rate(const char* creation_line, std::istringstream& fields);
// The next word as the record's instance name; empty when the stream has none or an earlier read failed.
void class_module_read_name(t_module* record, std::istream& line);

// The creator of class C: a ModuleCreator. Null when the block cannot be allocated.
template <class C> t_module* create_class_module(const char* creation_line)
{
    static_assert(std::is_base_of<StandardModule, C>::value,
                  "a class-based module derives from StandardModule");
    static_assert(alignof(C) <= alignof(std::max_align_t),
                  "the state area is aligned for ordinary types only");
    void* block = calloc(1, class_module_state_offset + sizeof(C));
    if (block == nullptr)
        return nullptr;
    t_module* record = static_cast<t_module*>(block);
    C* object = new (static_cast<char*>(block) + class_module_state_offset) C();
    // The shared idle adapter and deferred calls reach the object as the StandardModule at the state area.
    if (static_cast<StandardModule*>(object) != class_module_object(record))
    {
        object->C::~C();
        free(block);
        return nullptr;
    }
    module_init(record, C::inputCount, C::outputCount);
    object->previousLoad = record->load;
    record->process = wrap_process<C>;
    record->reset = wrap_reset<C>;
    record->parameter_changed = wrap_parameter_changed<C>;
    record->destroy = wrap_destroy<C>;
    record->set_capability = wrap_set_capability<C>;
    record->get_capability = wrap_get_capability<C>;
    record->load = wrap_load<C>;
    module_set_type_name(record, C::typeName);
    std::istringstream line;
    object->attach(record, class_module_read_rate(creation_line, line));
    object->init(line);
    class_module_read_name(record, line);
    return record;
}

// The row of class C in its family's record; `creator` is the bridge's creator of C. With an `entry`, filling
// `category` registers the type with it.
template <class C>
constexpr t_class_module_type class_module_row(const char* class_name, const char* own_fields,
                                               const char* category,
                                               const t_class_type_entry* entry = nullptr)
{
    const t_class_module_type row = {
        C::typeName, class_name, C::inputCount,          C::outputCount,
        own_fields,  category,   create_class_module<C>, entry,
    };
    return row;
}

// The table of class-based types: the rows of the installed families, family after family. Null past the
// end or for a name no installed family lists.
size_t class_module_type_count();
const t_class_module_type* class_module_type_at(size_t index);
const t_class_module_type* find_class_module_type(const char* type_name);
