/*
 * Builds the Lua text that tells a state about its host, and sets the standalone flag.
 * buildPluginPrelude puts the installed product prelude ahead of the lines from
 * buildHostInfoPrelude, which passes the host's name through append_lua_string_byte one byte at a
 * time.
 */
#include "scripting/lua_host/host_info.h"

#include "scripting/lua_host/product_scripts.h"

#include <cstdio>
#include <cstring>

std::atomic<bool> runningInStandaloneHost{false};

namespace
{
void append_lua_string_byte(std::string& out, unsigned char byte)
{
    if (byte == '\'' || byte == '"' || byte == '\\')
    {
        out += '\\';
        out += static_cast<char>(byte);
    }
    else if (byte < 0x20 || byte == 0x7f)
    {
        // Three digits always, so a digit that follows cannot join the escape.
        char escape[5];
        // Lua reads the digits as decimal: a line feed, byte 10, becomes \010.
        std::snprintf(escape, sizeof escape, "\\%03u", byte);
        out += escape;
    }
    else
        out += static_cast<char>(byte);
}
} // namespace

void noteHostProductString(const char* hostProduct, const char* standaloneHost)
{
    if (hostProduct && standaloneHost && std::strcmp(hostProduct, standaloneHost) == 0)
        runningInStandaloneHost = true;
}

std::string buildHostInfoPrelude(const char* hostProduct)
{
    std::string prelude;
    if (hostProduct)
    {
        prelude = "plugInHostName='";
        for (const char* p = hostProduct; *p; ++p)
            append_lua_string_byte(prelude, static_cast<unsigned char>(*p));
        prelude += "'\n";
    }
    prelude += "plugInFormat='VST2'\n";
    return prelude;
}

std::string buildPluginPrelude(const char* hostProduct)
{
    // A null prelude counts as empty text; the line feed keeps an unterminated last line apart
    // from the host lines.
    const char* productPrelude = installedProductScripts().prelude;
    return std::string(productPrelude ? productPrelude : "") + "\n" + buildHostInfoPrelude(hostProduct);
}
