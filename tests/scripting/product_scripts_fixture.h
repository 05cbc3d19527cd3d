// The product's own texts, taken from the shells' product identity under the short names the scripting tests
// use. The suite installs the product record before any test runs (product_scripts_fixture.cpp), as the
// plug-in does when it starts.
#pragma once

#include "shells/product_identity.h"

inline constexpr const char* productSupportScriptPath = productIdentity.scripts.supportScriptPath;
inline constexpr const char* productPrelude = productIdentity.scripts.prelude;
inline constexpr const char* standaloneHostProduct = productIdentity.standaloneHostProduct;
