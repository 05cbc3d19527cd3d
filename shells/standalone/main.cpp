// The standalone program's entry: the application object runs the framework's main loop.
#include "shells/standalone/standalone_app.h"

namespace
{
juce::JUCEApplicationBase* create_application()
{
    return new StandaloneApp();
}
} // namespace

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &create_application;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
