// The product's support script keeps `require` to the product folder for C modules as well: a library of
// a module's name in the host's working folder is never opened.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "lua_state_fixture.h"

namespace
{
class SupportScriptModules : public LuaStateTest
{
protected:
    SupportScriptModules() : saved_(std::filesystem::current_path()) {}
    ~SupportScriptModules() override { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};
} // namespace

TEST_F(SupportScriptModules, ACModuleInTheWorkingFolderIsNotOpened)
{
    TempFolder programFiles;
    TempFolder working;
    ScopedEnvironment programFilesVariable("PROGRAMFILES", programFiles.path().c_str());
    const std::string product = install_product_scripts(programFiles.path());
    // Not a library: opening it at all would fail with a message naming the file.
    write_file(working / "stray.so", "not a library");
    write_file(working / "stray/deep.so", "not a library");
    std::filesystem::current_path(working.path());
    prepared(productSupportScriptPath, productPrelude);

    // A module found nowhere is taken for a product script gone from its folder.
    EXPECT_EQ(eval("select(2, pcall(require, 'stray'))"), product + "/stray.lua is missing");
    EXPECT_EQ(eval("select(2, pcall(require, 'stray.deep'))"),
              product + "/stray/deep.lua is missing: there is no folder " + product + "/stray");
    EXPECT_EQ(eval("package.cpath"), "");
    // The product's own modules and the preloaded cores still come.
    EXPECT_EQ(eval("require('mime') == mime"), "true");
}

TEST_F(SupportScriptModules, ProductScriptsLoadAndABrokenOneReportsItsOwnError)
{
    TempFolder programFiles;
    ScopedEnvironment programFilesVariable("PROGRAMFILES", programFiles.path().c_str());
    const std::string product = install_product_scripts(programFiles.path());
    write_file(product + "/plain.lua", "return 'plain'");
    write_file(product + "/folder/init.lua", "return 'folder'");
    write_file(product + "/broken.lua", "return (");
    prepared(productSupportScriptPath, productPrelude);

    EXPECT_EQ(eval("require('plain')"), "plain");
    EXPECT_EQ(eval("require('folder')"), "folder");
    // A script that is there but does not compile reports its own error, not a missing module.
    const std::string said = eval("select(2, pcall(require, 'broken'))");
    EXPECT_NE(said.find("<eof>"), std::string::npos) << said;
    EXPECT_EQ(said.find("not found"), std::string::npos) << said;
    const std::string missing = eval("select(2, pcall(require, 'absent'))");
    EXPECT_EQ(missing, product + "/absent.lua is missing");
}
