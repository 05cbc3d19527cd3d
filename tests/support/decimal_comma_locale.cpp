#include "decimal_comma_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
const char* const locale_name = "de_DE.UTF-8";

// The folder localedef made the locale in; empty when the system has the locale itself.
std::string made_folder;

bool make_locale_once()
{
    static const bool made = [] {
        if (std::setlocale(LC_NUMERIC, locale_name) != nullptr)
        {
            std::setlocale(LC_NUMERIC, "C");
            return true;
        }
        char folder[] = "/tmp/tw3_locale_XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return false;
        const std::string command = std::string("localedef -i de_DE -f UTF-8 ") + folder + "/" + locale_name +
                                    " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
        made_folder = folder;
        // Made once for the whole run, and gone with it.
        std::atexit([] { std::filesystem::remove_all(made_folder); });
        return true;
    }();
    return made;
}
} // namespace

// LOCPATH names the made locale only while a guard lives: a newlocale that glibc runs while it is set
// leaves memory behind that the leak checker reports at the end of the run.
DecimalCommaLocale::DecimalCommaLocale()
{
    if (!make_locale_once())
        return;
    if (!made_folder.empty())
        setenv("LOCPATH", made_folder.c_str(), 1);
    active_ = std::setlocale(LC_ALL, locale_name) != nullptr;
}

DecimalCommaLocale::~DecimalCommaLocale()
{
    if (active_)
        std::setlocale(LC_ALL, "C");
    if (!made_folder.empty())
        unsetenv("LOCPATH");
}
