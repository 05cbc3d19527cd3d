// The product's scripts installed as for a plug-in instance: every lua/*.lua of the source tree copied into
// "<temporary folder>/Velmora/Tarnwell TW-3", with PROGRAMFILES naming the temporary folder (and no
// developer tree) while the install lives. The temporary folder's name may carry any characters an install
// path can (`nameTail` is appended to it). Single scripts can be rewritten or replaced. The one way the tests
// and benchmarks install scripts.
#pragma once

#include "environment_setting.h"
#include "temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class ScriptInstall
{
public:
    explicit ScriptInstall(const std::string& nameTail = "")
    {
        if (base_.path().empty())
            throw std::runtime_error("no temporary folder for the scripts");
        root_ = base_ / ("programs" + nameTail);
        folder_ = root_ + "/Velmora/Tarnwell TW-3";
        std::filesystem::create_directories(folder_);
        for (const auto& entry : std::filesystem::directory_iterator(std::string(TW3_SOURCE_DIR) + "/lua"))
            if (entry.path().extension() == ".lua")
                std::filesystem::copy_file(entry.path(), folder_ + "/" + entry.path().filename().string());
        remember("PROGRAMFILES", root_.c_str());
        remember("QEL_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    }
    ~ScriptInstall()
    {
        for (const auto& [name, value] : saved_)
            set_test_environment(name.c_str(), value ? value->c_str() : nullptr);
    }
    ScriptInstall(const ScriptInstall&) = delete;
    ScriptInstall& operator=(const ScriptInstall&) = delete;

    // The folder holding the scripts, and the one PROGRAMFILES names.
    const std::string& folder() const { return folder_; }
    const std::string& root() const { return root_; }

    void write(const std::string& script, const std::string& text)
    {
        std::ofstream(folder_ + "/" + script, std::ios::binary | std::ios::trunc) << text;
    }
    // Puts the file at `path` in place of `script`.
    void copy(const std::string& script, const std::string& path)
    {
        std::filesystem::copy_file(path, folder_ + "/" + script,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string read(const std::string& script) const
    {
        std::ifstream in(folder_ + "/" + script, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void remember(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old && *old ? std::optional<std::string>(old) : std::nullopt);
        set_test_environment(name, value);
    }

    TempFolder base_;
    std::string root_;
    std::string folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
