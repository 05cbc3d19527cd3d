// A fresh folder under /tmp, removed with everything in it when the guard goes. A test's child, which may end
// past its guards, makes its folders in one its parent removes (TW3_TEST_TEMP).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class TempFolder
{
public:
    TempFolder()
    {
        const char* const base = std::getenv("TW3_TEST_TEMP");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tw3_test_XXXXXX";
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TempFolder()
    {
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
