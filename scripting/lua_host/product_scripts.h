// What the scripting layer is told about the product it runs: where the installed support script lies, the
// globals every Lua state starts with, and the names of the product's graph script and parameter
// definitions. The shell installs its record once at start-up; scripting itself names no product.
#pragma once

struct ProductScripts
{
    // "$(NAME)" pieces are expanded from the environment when a state starts.
    const char* supportScriptPath;
    // Globals every state gets: the product's folder name and the standard-version flag.
    const char* prelude;
    // The name the product's DSP answers with.
    const char* productName;
    // The module whose `createLuaSynth` builds the product's graph.
    const char* graphModule;
    // The converter definition that gives the product's host parameters.
    const char* parameterDefinitions;
};

// Keeps `scripts` (which must outlive every Lua state made from it) for every later start-up. Installing the
// same record again is harmless, so each plug-in instance may install it.
void installProductScripts(const ProductScripts& scripts);

// The record installed last; before any, one with every field null, so states skip the product's steps.
const ProductScripts& installedProductScripts();
