// What the bridge tells an AAX host when the host registers the plug-in library: one effect, described
// from the answers of a hosted instance made only for the purpose.
#pragma once

#include "aax_layer/aax_collection.h"

// 0, or AAX_ERROR_NULL_OBJECT when the collection gives no descriptor or no hosted instance can be made
// (nothing is described then), or the failing results of the description's calls OR'ed together.
__attribute__((visibility("default"))) AAX_Result GetEffectDescriptions(AAX_ICollection* collection);
