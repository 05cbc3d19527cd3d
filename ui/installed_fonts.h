// The installed faces that stand in for families the system lacks (a Windows family on a Linux desktop),
// found the usual Linux way: fontconfig's best match for the name in the style, its generic family (sans,
// serif, monospace) behind the name for the placeholders. A face is usable only when the framework's own
// font scan holds its family; what matches nothing usable takes the system's default sans face. Answers
// are kept per name and style, so fontconfig is asked once for each.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

enum class GenericFamily
{
    none,
    sansSerif,
    serif,
    monospace,
};

struct InstalledFace
{
    std::string file; // empty: no face
    int index = 0;
    // As FreeType reads them from the file: the names the framework's scan knows the face by.
    std::string family;
    std::string style;
};

// fontconfig's best scalable face for `family` (none when empty) followed by `generic`, in the style; an
// empty face when fontconfig finds none. Each question is put to fontconfig once per process; any thread
// may ask.
InstalledFace matchInstalledFace(const std::string& family, GenericFamily generic, bool bold, bool italic);

class InstalledFonts
{
public:
    // `usableFamilies`: the families the framework can draw.
    explicit InstalledFonts(std::set<std::string> usableFamilies);

    bool isUsable(const std::string& family) const { return usable_.count(family) != 0; }
    // The usable face for `family` in the style, else the default sans face in the style; empty when neither
    // is usable.
    InstalledFace faceFor(const std::string& family, GenericFamily generic, bool bold, bool italic);

private:
    std::set<std::string> usable_;
    std::mutex lock_;
    std::map<std::tuple<std::string, GenericFamily, bool, bool>, InstalledFace> faces_;
};
