// The font files of one directory as FreeType sees them: every scalable face of every ttf, pfb and pcf file
// below the directory, grouped by family name in the order first found, each family with four style slots
// (0 regular, 1 bold, 2 italic, 3 bold italic) holding the first file found for that style. One face is
// kept open at a time and reopened only when another family or style is asked for. Collections are made
// once per directory string and live until the process ends; the map of them is guarded by
// `fontDirectoryLock`.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

struct FontStyleSlot
{
    std::string path; // empty for none
    long faceIndex = 0;
};

struct FontFamily
{
    std::string name;
    std::array<FontStyleSlot, 4> slots;
};

class FontFaceCollection
{
public:
    FontFaceCollection();
    ~FontFaceCollection();
    FontFaceCollection(const FontFaceCollection&) = delete;
    FontFaceCollection& operator=(const FontFaceCollection&) = delete;

    static int styleIndex(bool bold, bool italic) { return (bold ? 1 : 0) + (italic ? 2 : 0); }

    void scan(const std::string& directory);
    const std::vector<FontFamily>& families() const { return families_; }
    // The slot a style falls back to when its own is empty: s, s xor 1, s xor 2, s xor 3; null when the
    // family is unknown or has no file at all.
    const FontStyleSlot* chooseSlot(const std::string& family, bool bold, bool italic) const;
    // The open face for the family and style, through the one-face cache; null for none.
    FT_Face openFace(const std::string& family, bool bold, bool italic);

private:
    void scanFile(const std::string& path);
    void closeFace();

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    bool cacheValid_ = false;
    std::string cachedFamily_;
    bool cachedBold_ = false;
    bool cachedItalic_ = false;
    std::vector<FontFamily> families_;
};

// The process-wide lock of the directory map.
std::mutex& fontDirectoryLock();
// The collection of a directory string exactly as written, scanned when first asked for. The caller holds
// `fontDirectoryLock`.
FontFaceCollection& fontFacesForDirectory_Locked(const std::string& directory);
