/*
 * Indexes the font files below a directory with FreeType and hands out opened faces from that
 * index. A scan opens each face only long enough to record its path and index in a family's style
 * slot; a later request picks a slot and opens the file again. The collection owns the open face,
 * so a caller's pointer lasts only until a request for another family or style closes it.
 * Collections sit in one process-wide map, reached under the directory lock.
 */
#include "ui/font_face_collection.h"
#include "platform/kept.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>

namespace
{
bool is_font_file(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".ttf" || extension == ".pfb" || extension == ".pcf";
}

// Collections live as long as the process: the font helper may still read them while it ends.
std::map<std::string, std::unique_ptr<FontFaceCollection>>& directory_map()
{
    static auto& map = kept_for_the_process(new std::map<std::string, std::unique_ptr<FontFaceCollection>>());
    return map;
}
} // namespace

FontFaceCollection::FontFaceCollection()
{
    if (FT_Init_FreeType(&library_) != 0)
        library_ = nullptr;
}

FontFaceCollection::~FontFaceCollection()
{
    // The face goes first: FT_Done_FreeType also frees the faces of its library, so closing one
    // afterwards would touch freed memory.
    closeFace();
    if (library_ != nullptr)
        FT_Done_FreeType(library_);
}

void FontFaceCollection::closeFace()
{
    if (face_ != nullptr)
        FT_Done_Face(face_);
    face_ = nullptr;
}

void FontFaceCollection::scan(const std::string& directory)
{
    std::error_code error;
    if (library_ == nullptr || directory.empty() || !std::filesystem::is_directory(directory, error))
        return;
    for (std::filesystem::recursive_directory_iterator walk(directory, error), end; !error && walk != end;
         walk.increment(error))
        if (walk->is_regular_file(error) && is_font_file(walk->path()))
            scanFile(walk->path().u8string());
}

void FontFaceCollection::scanFile(const std::string& path)
{
    // One is a starting guess that lets index 0 be opened; that face then tells the real count, so
    // a collection of three is read at 0, 1 and 2.
    long faceCount = 1;
    for (long index = 0; index < faceCount; ++index)
    {
        FT_Face face = nullptr;
        if (FT_New_Face(library_, path.c_str(), index, &face) != 0)
        {
            if (index == 0)
                return;
            continue;
        }
        if (index == 0)
            faceCount = face->num_faces;
        if (FT_IS_SCALABLE(face) && face->family_name != nullptr)
        {
            const std::string name = face->family_name;
            auto family = std::find_if(families_.begin(), families_.end(),
                                       [&](const FontFamily& f) { return f.name == name; });
            if (family == families_.end())
            {
                // Adding may move the vector's elements and invalidate `family`, hence the fresh
                // iterator on the next line.
                families_.push_back(FontFamily{name, {}});
                family = families_.end() - 1;
            }
            FontStyleSlot& slot =
                family
                    ->slots[static_cast<size_t>(styleIndex((face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                                                           (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0))];
            if (slot.path.empty())
                slot = {path, index};
        }
        FT_Done_Face(face);
    }
}

const FontStyleSlot* FontFaceCollection::chooseSlot(const std::string& family, bool bold, bool italic) const
{
    auto found = std::find_if(families_.begin(), families_.end(),
                              [&](const FontFamily& f) { return f.name == family; });
    if (found == families_.end())
        return nullptr;
    const int style = styleIndex(bold, italic);
    // Bold (1) tries 1, 0, 3, 2, so it falls back to regular before bold italic; bold italic (3)
    // tries 3, 2, 1, 0.
    for (int flip : {0, 1, 2, 3})
    {
        const FontStyleSlot& slot = found->slots[static_cast<size_t>(style ^ flip)];
        if (!slot.path.empty())
            return &slot;
    }
    return nullptr;
}

FT_Face FontFaceCollection::openFace(const std::string& family, bool bold, bool italic)
{
    if (cacheValid_ && cachedFamily_ == family && cachedBold_ == bold && cachedItalic_ == italic)
        return face_;
    closeFace();
    // Set before the lookup so that a failure is remembered too: asking again for a missing family
    // returns null without another attempt.
    cacheValid_ = true;
    cachedFamily_ = family;
    cachedBold_ = bold;
    cachedItalic_ = italic;
    const FontStyleSlot* slot = chooseSlot(family, bold, italic);
    if (slot == nullptr || library_ == nullptr)
        return nullptr;
    if (FT_New_Face(library_, slot->path.c_str(), slot->faceIndex, &face_) != 0)
    {
        face_ = nullptr;
        return nullptr;
    }
    // A face without a Unicode map, such as a symbol font, takes its first map, so character codes
    // are then looked up in that map's own encoding.
    if (FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0 && face_->num_charmaps > 0)
        FT_Set_Charmap(face_, face_->charmaps[0]);
    return face_;
}

std::mutex& fontDirectoryLock()
{
    // Held while a folder is scanned, so no fork takes it: a forked child draws no text. Never destroyed.
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

FontFaceCollection& fontFacesForDirectory_Locked(const std::string& directory)
{
    // A new string gets a null entry here, filled below. "fonts" and "fonts/" are different keys,
    // each with its own scan, and a directory without fonts keeps its empty collection.
    std::unique_ptr<FontFaceCollection>& entry = directory_map()[directory];
    if (!entry)
    {
        entry = std::make_unique<FontFaceCollection>();
        entry->scan(directory);
    }
    return *entry;
}
