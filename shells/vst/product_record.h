// The VST description of the product that the plug-in compiles in: its names, versions and identifier for
// the host, and where its scripts live with the globals every one of its Lua states starts with. The names
// and scripts come from the shells' one product identity.
#pragma once

#include <cstdint>

#include "shells/product_identity.h"
#include "vst2/vst2_abi.h"

struct ProductRecord
{
    int32_t vendorVersion;
    const char* shortProductName;
    const char* supportScriptPath;
    const char* productPrelude;
    const char* vendorName;
    const char* productName;
    bool isEffect;
    int32_t uniqueId;
};

// The identifier is the one hosts file songs and presets under: it never changes between builds.
inline const ProductRecord productRecord{
    0x20000,
    productIdentity.shortProductName,
    productIdentity.scripts.supportScriptPath,
    productIdentity.scripts.prelude,
    productIdentity.vendorName,
    productIdentity.productName,
    false,
    vst_four_char('V', 'T', 'w', '3'),
};
