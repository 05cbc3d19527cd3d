// Who the product is, in one place for every shell (the VST plug-in, the standalone application, the AAX
// bridge): its maker and names, the host string our standalone application answers with, and the scripts the
// scripting layer is told to run. Free of any plug-in ABI, so each shell builds its own record on it.
#pragma once

#include "scripting/lua_host/product_scripts.h"

struct ProductIdentity
{
    const char* vendorName;
    const char* productName;
    const char* shortProductName;
    const char* standaloneHostProduct;
    ProductScripts scripts;
};

inline constexpr ProductIdentity productIdentity{
    "Velmora",
    "Tarnwell TW-3",
    "Tarnwell TW-3",
    "QEL Marrow Host",
    {
        "$(PROGRAMFILES)/Velmora/Tarnwell TW-3/support.lua",
        "PRODUCT_DIRECTORY=[[tarnwell_tw3]] STANDARD_VERSION=true ",
        "Tarnwell TW-3",
        "tarnwell_tw3_graph",
        "tarnwell_tw3_params",
    },
};
