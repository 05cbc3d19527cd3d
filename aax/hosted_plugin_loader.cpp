#include "aax/hosted_plugin_loader.h"

#include "platform/shell_folders.h"
#include "shells/product_identity.h"
#include "vst2/plugin_library.h"

std::string hostedPluginPath()
{
    const std::string programFiles = shell_folder_path(ShellFolder::ProgramFilesX86, TW3_INSTALL_DATA_DIR);
    if (programFiles.empty())
        return std::string();
    return programFiles + "/" + productIdentity.vendorName + "/" + productIdentity.productName + "/bin64/" +
           hostedPluginFileName;
}

AEffect* loadHostedPlugin(VstHostCallbackBase& host)
{
    const std::string path = hostedPluginPath();
    if (path.empty())
        return nullptr;
    std::string error;
    // The library is opened never to be unmapped, so the handle may go with this object.
    const std::shared_ptr<PluginLibrary> library = PluginLibrary::open(path, error);
    return library ? host.makeInstance(library->entry()) : nullptr;
}
