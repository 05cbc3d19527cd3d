/*
 * Describes the plug-in to an AAX host by making a temporary hosted instance, asking it for its
 * flags, names and unique ID, and copying the answers into a descriptor and the collection. The
 * instance is opened before the first question and closed after the last one, the short name, so
 * new questions belong between those two calls.
 */
#include "aax/effect_description.h"

#include <cstring>
#include <string>

#include "aax/aax_bridge_host.h"
#include "aax/hosted_plugin_loader.h"
#include "aax/vst_aax_wrapper.h"
#include "aax/vst_aax_wrapper_gui.h"

namespace
{
constexpr char effectIdentifierPrefix[] = "com.velmora.";
constexpr size_t identityTextCapacity = 80;
constexpr size_t shortNameCapacity = 24;
constexpr size_t shortNameLength = 16;

VstIntPtr dispatch(AEffect* effect, int32_t opcode, int32_t index = 0, VstIntPtr value = 0,
                   void* ptr = nullptr, float opt = 0.0f)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// The text a hosted instance wrote into `buffer`, however it ended it.
std::string textOf(const char* buffer, size_t capacity)
{
    // strnlen stops at the capacity, so 80 bytes without a terminator give an 80-character string
    // and nothing past the buffer is read.
    return std::string(buffer, strnlen(buffer, capacity));
}
} // namespace

AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
    AAX_IEffectDescriptor* descriptor = collection ? collection->NewDescriptor() : nullptr;
    if (!descriptor)
        return AAX_ERROR_NULL_OBJECT;
    // The instance calls back through this object, so it has to live until effClose has been
    // dispatched.
    AaxBridgeHost host;
    AEffect* effect = loadHostedPlugin(host);
    if (!effect)
        return AAX_ERROR_NULL_OBJECT;

    dispatch(effect, effOpen);
    const bool isSynth = (effect->flags & effFlagsIsSynth) != 0;
    const bool hasEditor = (effect->flags & effFlagsHasEditor) != 0;
    char vendorText[identityTextCapacity] = {};
    char productText[identityTextCapacity] = {};
    dispatch(effect, effGetVendorString, 0, 0, vendorText);
    dispatch(effect, effGetProductString, 0, 0, productText);
    const std::string vendor = textOf(vendorText, sizeof(vendorText));
    const std::string product = textOf(productText, sizeof(productText));
    const std::string effectID = effectIdentifierPrefix + product + " AAX";
    const std::string midiInputName = product + " MIDI In";

    AAX_Result result = descriptor->AddName(product.c_str());
    result |=
        descriptor->AddCategory(isSynth ? AAX_ePlugInCategory_SWGenerators : AAX_ePlugInCategory_Effect);

    AAX_SInstrumentSetupInfo setup;
    setup.mNeedsGlobalMIDI = false;
    setup.mNeedsInputMIDI = true;
    // Points into a local string that outlives the StaticDescribe call below.
    setup.mInputMIDINodeName = midiInputName.c_str();
    setup.mInputMIDIChannelMask = 0x0001;
    setup.mNeedsTransport = true;
    setup.mNumAdditionalInputMIDINodes = 0;
    setup.mNumMeters = 0;
    setup.mNumAuxOutputStems = 0;
    setup.mInputStemFormat = AAX_eStemFormat_Stereo;
    setup.mOutputStemFormat = AAX_eStemFormat_Stereo;
    setup.mCanBypass = true;
    // A plug-in without an editor gets the host's generated controls, and no GUI factory is
    // registered for it below.
    setup.mUseHostGeneratedGUI = !hasEditor;
    setup.mManufacturerID = VSTAAXWrapper::manufacturerID;
    setup.mProductID = static_cast<AAX_CTypeID>(effect->uniqueID);
    setup.mPluginID = VSTAAXWrapper::pluginID;
    result |= AAX_CInstrumentParameters::StaticDescribe(descriptor, setup);

    result |= descriptor->AddProcPtr(reinterpret_cast<void*>(&VSTAAXWrapper::Create),
                                     AAX_eProcPtrID_Create_EffectParameters);
    if (hasEditor)
        result |= descriptor->AddProcPtr(reinterpret_cast<void*>(&VSTAAXWrapperGUI::Create),
                                         AAX_eProcPtrID_Create_EffectGUI);
    // The effect is added only when no earlier step failed; the manufacturer, package names and
    // version below are set either way.
    if (result == AAX_SUCCESS)
        result = collection->AddEffect(effectID.c_str(), descriptor);

    collection->SetManufacturerName(vendor.c_str());
    collection->AddPackageName(product.c_str());
    // Cleared and cut to its last byte: the library need not end what it writes.
    char shortText[shortNameCapacity] = {};
    // An answer of 0 means no short name was given, and the product name takes its place. Either
    // one is cut to 16 characters, so a 20-character name loses its last 4.
    const bool named =
        dispatch(effect, effVendorSpecific, kVendorRequestShortProductName, 0, shortText, 0.0f) != 0;
    shortText[shortNameCapacity - 1] = '\0';
    const std::string shortName = (named ? std::string(shortText) : product).substr(0, shortNameLength);
    collection->AddPackageName(shortName.c_str());
    collection->SetPackageVersion(1);

    dispatch(effect, effClose);
    return result;
}
