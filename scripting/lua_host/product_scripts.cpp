#include "scripting/lua_host/product_scripts.h"

#include <atomic>

namespace
{
const ProductScripts noProductScripts{};
// Plug-in instances may start on different host threads, each installing the record.
std::atomic<const ProductScripts*> installed{&noProductScripts};
} // namespace

void installProductScripts(const ProductScripts& scripts)
{
    installed.store(&scripts, std::memory_order_release);
}

const ProductScripts& installedProductScripts()
{
    return *installed.load(std::memory_order_acquire);
}
