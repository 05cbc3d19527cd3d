// The operations a class-based module answers: read its creation arguments, process a block, take the
// parameter-changed and state-loaded notices, reset, answer capabilities, run a deferred call and release
// what it allocated. The class-module bridge turns the slots of the module record that holds the object
// into calls of these operations. The object lives inside its record and is destroyed in place by the
// bridge through its concrete class, never through this interface, so there is no virtual destructor.
#pragma once

#include <cstdarg>
#include <istream>

class ModuleInterface
{
public:
    // Called once, after the object is attached to its record and before the creator reads the instance
    // name from the same stream; reads the class's own creation fields and registers its parameters.
    virtual void init(std::istream& /*arguments*/) {}
    // Frees what init allocated outside the object's members; the record's names and parameter list are
    // already gone when it runs.
    virtual void release() {}
    virtual void process(int frames) = 0;
    // Reason 0: just registered, 1: loaded from patch text or a preset, 2: changed by a message.
    virtual void parameterChanged(int /*id*/, int /*reason*/) {}
    // Once after a block of patch text has been read and its parameters set.
    virtual void stateLoaded() {}
    virtual void reset() {}
    // Nonzero when the module has the capability; for some codes the number itself is the answer.
    virtual int getCapability(int /*code*/) { return 0; }
    // Reads exactly the arguments that `code` carries; true when the module handled the code.
    virtual bool setCapability(int /*code*/, va_list* /*arguments*/) { return false; }
    virtual void deferredCall(void* /*pointer*/, int /*value*/, void* /*extra*/) {}

protected:
    ModuleInterface() = default;
    ModuleInterface(const ModuleInterface&) = default;
    ModuleInterface& operator=(const ModuleInterface&) = default;
    ~ModuleInterface() = default;
};
