#include "ui/installed_fonts.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/kept.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace
{
const char* generic_name(GenericFamily generic)
{
    switch (generic)
    {
    case GenericFamily::sansSerif:
        return "sans-serif";
    case GenericFamily::serif:
        return "serif";
    case GenericFamily::monospace:
        return "monospace";
    case GenericFamily::none:
        break;
    }
    return nullptr;
}

const FcChar8* fc_text(const char* text)
{
    return reinterpret_cast<const FcChar8*>(text);
}

// fontconfig's configuration, loaded once and kept for the process's life: a host may share it. Loading it
// drops a few blocks that fontconfig never frees; the leak checker is told not to count them.
bool load_fontconfig()
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    static const bool loaded = FcInit() == FcTrue;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return loaded;
}

struct PatternDeleter
{
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// The family and style names FreeType reads from the face; none for a face the framework cannot draw.
bool read_face_names(InstalledFace& face)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face ft = nullptr;
    bool read = false;
    if (FT_New_Face(library, face.file.c_str(), face.index, &ft) == 0)
    {
        if (FT_IS_SCALABLE(ft) && ft->family_name != nullptr)
        {
            face.family = ft->family_name;
            face.style = ft->style_name != nullptr ? ft->style_name : "";
            read = true;
        }
        FT_Done_Face(ft);
    }
    FT_Done_FreeType(library);
    return read;
}
} // namespace

// fontconfig's answer to one question, asked of it, one question at a time. The first loads fontconfig's
// configuration and may take long: no fork takes the lock, since a forked child asks fontconfig nothing (it
// shows no editor). Never destroyed: the font helper may still ask while the process ends.
// A pattern keeps its elements through an offset from itself, which the leak checker cannot follow: the
// patterns of a question still under way as the process ends (a font helper an exit left at its scan) would
// show their elements as lost. They are made, grown and matched with the checker looking away; both are
// destroyed here all the same.
InstalledFace match_face(const std::string& family, GenericFamily generic, bool bold, bool italic)
{
    static std::mutex* const asking = new std::mutex();
    const std::lock_guard<std::mutex> hold(*asking);
    InstalledFace face;
    if (!load_fontconfig())
        return face;
#if defined(__SANITIZE_ADDRESS__)
    std::optional<__lsan::ScopedDisabler> unchecked(std::in_place);
#endif
    Pattern pattern(FcPatternCreate());
    if (!pattern)
        return face;
    if (!family.empty())
        FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family.c_str()));
    if (const char* name = generic_name(generic))
        FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(name));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // The framework draws outlines only.
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
        return face;
    int index = 0;
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
#if defined(__SANITIZE_ADDRESS__)
    unchecked.reset();
#endif
    face.file = reinterpret_cast<const char*>(file);
    // The high bits name an instance of a variable font; the framework opens the face itself.
    face.index = index & 0xffff;
    if (!read_face_names(face))
        return InstalledFace{};
    return face;
}

// The configuration is loaded once, so the answers stay the same for the process: each question is asked
// of fontconfig once, whichever thread or look-and-feel asks it first. No fork takes the lock: a forked child
// asks no font (it shows no editor).
InstalledFace matchInstalledFace(const std::string& family, GenericFamily generic, bool bold, bool italic)
{
    static std::mutex& lock = kept_for_the_process(new std::mutex());
    static auto* answers = new std::map<std::tuple<std::string, GenericFamily, bool, bool>, InstalledFace>();
    const auto key = std::make_tuple(family, generic, bold, italic);
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto known = answers->find(key);
        if (known != answers->end())
            return known->second;
    }
    const InstalledFace face = match_face(family, generic, bold, italic);
    std::lock_guard<std::mutex> hold(lock);
    answers->emplace(key, face);
    return face;
}

InstalledFonts::InstalledFonts(std::set<std::string> usableFamilies) : usable_(std::move(usableFamilies)) {}

InstalledFace InstalledFonts::faceFor(const std::string& family, GenericFamily generic, bool bold,
                                      bool italic)
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto key = std::make_tuple(family, generic, bold, italic);
    const auto known = faces_.find(key);
    if (known != faces_.end())
        return known->second;
    InstalledFace face = matchInstalledFace(family, generic, bold, italic);
    if (!isUsable(face.family))
        face = matchInstalledFace("", GenericFamily::sansSerif, bold, italic);
    if (!isUsable(face.family))
        face = InstalledFace{};
    faces_.emplace(key, face);
    return face;
}
