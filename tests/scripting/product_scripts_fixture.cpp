#include "product_scripts_fixture.h"

namespace
{
// Runs before main, so every test sees the product installed as it is inside the plug-in.
const bool productInstalled = (installProductScripts(productIdentity.scripts), true);
} // namespace
