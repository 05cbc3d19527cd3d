#include "ui/freetype_look_and_feel.h"

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "ui/font_face_collection.h"
#include "ui/gui_framework.h"

#include FT_OUTLINE_H

namespace
{
// Glyph outlines in units of the face's full height, y pointing down.
class OutlineConverter
{
public:
    OutlineConverter(const FT_Outline& outline, double height) : outline_(outline), scale_(1.0 / height) {}

    // False for a point sequence no outline font should have.
    bool convert(juce::Path& path)
    {
        int start = 0;
        for (int contour = 0; contour < outline_.n_contours; ++contour)
        {
            const int end = outline_.contours[contour];
            if (end < start || end >= outline_.n_points || !convertContour(path, start, end))
                return false;
            start = end + 1;
        }
        return true;
    }

private:
    char tag(int i) const { return FT_CURVE_TAG(outline_.tags[i]); }
    juce::Point<float> point(int i) const
    {
        return {static_cast<float>(outline_.points[i].x * scale_),
                static_cast<float>(-outline_.points[i].y * scale_)};
    }
    static juce::Point<float> midpoint(juce::Point<float> a, juce::Point<float> b) { return (a + b) * 0.5f; }

    bool convertContour(juce::Path& path, int start, int end)
    {
        const auto next = [&](int i) { return i >= end ? start + (i - end) : i + 1; };
        int i = start;
        if (tag(start) == FT_CURVE_TAG_CONIC)
            path.startNewSubPath(tag(end) == FT_CURVE_TAG_ON ? point(end)
                                                             : midpoint(point(start), point(end)));
        else
            path.startNewSubPath(point(i++));
        while (i <= end)
        {
            if (tag(i) == FT_CURVE_TAG_ON)
            {
                path.lineTo(point(i));
                i += 1;
            }
            else if (tag(i) == FT_CURVE_TAG_CONIC)
            {
                const int after = next(i);
                if (tag(after) != FT_CURVE_TAG_CONIC)
                {
                    path.quadraticTo(point(i), point(after));
                    i += 2;
                }
                else
                {
                    path.quadraticTo(point(i), midpoint(point(i), point(after)));
                    i += 1;
                }
            }
            else
            {
                const int second = next(i);
                const int target = next(second);
                if (tag(second) != FT_CURVE_TAG_CUBIC || tag(target) != FT_CURVE_TAG_ON)
                    return false;
                path.cubicTo(point(i), point(second), point(target));
                i += 3;
            }
        }
        path.closeSubPath();
        return true;
    }

    const FT_Outline& outline_;
    double scale_;
};

double face_height(FT_Face face)
{
    return static_cast<double>(face->ascender) - static_cast<double>(face->descender);
}

// The face in the very file fontconfig matched. A family often comes in several files (URW's OpenType
// faces beside their Type 1 copies): JUCE's lookup by family and style takes whichever it scanned first,
// and a Type 1 file's height is its bounding box, which draws text a quarter smaller. JUCE reads memory
// faces at index 0 only, so a face deeper in a collection is left to the lookup by name.
juce::Typeface::Ptr typeface_of_file(const InstalledFace& face)
{
    juce::MemoryBlock data;
    if (face.index != 0 || !juce::File(juce::String::fromUTF8(face.file.c_str())).loadFileAsData(data) ||
        data.isEmpty())
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
}

// Under `juceFontListLock`.
std::set<std::string> families_juce_draws_Locked()
{
    std::set<std::string> families;
    for (const juce::String& name : juce::Font::findAllTypefaceNames())
        families.insert(name.toStdString());
    return families;
}

// Threads preparing the fonts ahead of time: a look-and-feel that finds one at it paints without text rather
// than wait for its scan or its questions to fontconfig.
std::atomic<int> fontPreparations{0};
// Preparations handed to another thread that have not begun: one is taken as each begins.
std::atomic<int> fontPreparationsAsked{0};

class PreparationUnderWay
{
public:
    PreparationUnderWay() { fontPreparations.fetch_add(1); }
    ~PreparationUnderWay() { fontPreparations.fetch_sub(1); }
    PreparationUnderWay(const PreparationUnderWay&) = delete;
    PreparationUnderWay& operator=(const PreparationUnderWay&) = delete;
};

// The three default families, each with the generic family behind it.
std::array<std::pair<std::string, GenericFamily>, 3> default_families(const DefaultFontNames& names)
{
    return {std::make_pair(names.sansSerif, GenericFamily::sansSerif),
            std::make_pair(names.serif, GenericFamily::serif),
            std::make_pair(names.monospaced, GenericFamily::monospace)};
}

// The default families JUCE's scan lacks are looked up once, when the look-and-feel is made, rather than at
// the first text drawn.
void look_up_default_faces(InstalledFonts& installed, const DefaultFontNames& names)
{
    for (const auto& [family, generic] : default_families(names))
        if (!installed.isUsable(family))
            for (int style = 0; style < 4; ++style)
                installed.faceFor(family, generic, (style & 1) != 0, (style & 2) != 0);
}
} // namespace

juce::Typeface::Ptr FreetypeTypeface::create(const juce::Font& font)
{
    auto* typeface = new FreetypeTypeface();
    juce::Typeface::Ptr result(typeface);
    const std::string name = font.getTypefaceName().toStdString();
    const size_t bar = name.find('|');
    const std::string family = name.substr(bar + 1);
    std::lock_guard<std::mutex> hold(fontDirectoryLock());
    typeface->faces_ = &fontFacesForDirectory_Locked(name.substr(0, bar));
    typeface->family_ = juce::String::fromUTF8(family.c_str());
    typeface->bold_ = font.isBold();
    typeface->italic_ = font.isItalic();
    FT_Face face = typeface->faces_->openFace(family, typeface->bold_, typeface->italic_);
    if (face != nullptr && face_height(face) > 0.0)
        typeface->setCharacteristics(typeface->family_,
                                     static_cast<float>(face->ascender / face_height(face)), typeface->bold_,
                                     typeface->italic_, ' ');
    return result;
}

FreetypeTypeface::~FreetypeTypeface() = default;

bool FreetypeTypeface::loadGlyphIfPossible(juce::juce_wchar character)
{
    if (faces_ == nullptr)
        return false;
    FT_Face face = faces_->openFace(family_.toStdString(), bold_, italic_);
    if (face == nullptr || face_height(face) <= 0.0)
        return false;
    const FT_ULong code = static_cast<uint16_t>(character);
    const FT_UInt glyph = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    const double height = face_height(face);
    juce::Path path;
    if (!OutlineConverter(face->glyph->outline, height).convert(path))
        return false;
    const auto key = static_cast<juce::juce_wchar>(code);
    addGlyph(key, path, static_cast<float>(face->glyph->metrics.horiAdvance / height));
    if (FT_HAS_KERNING(face))
    {
        FT_UInt other = 0;
        for (FT_ULong right = FT_Get_First_Char(face, &other); other != 0;
             right = FT_Get_Next_Char(face, right, &other))
        {
            FT_Vector kerning{};
            if (FT_Get_Kerning(face, glyph, other, FT_KERNING_UNSCALED, &kerning) == 0 && kerning.x != 0)
                addKerningPair(key, static_cast<juce::juce_wchar>(right),
                               static_cast<float>(kerning.x / height));
        }
    }
    return true;
}

FreetypeLookAndFeel::FreetypeLookAndFeel() : defaultNames_(platformDefaultFontNames())
{
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xffdcdcdc));
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffbebebe));
    setColour(juce::ComboBox::buttonColourId, juce::Colour(0xff808080));
    setColour(juce::ListBox::outlineColourId, findColour(juce::ComboBox::outlineColourId));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xdddcdcdc));
    setColour(juce::ScrollBar::backgroundColourId, juce::Colour(0x00000000));
    setColour(juce::Slider::thumbColourId, juce::Colour(0xffffffff));
    setColour(juce::Slider::trackColourId, juce::Colour(0x7f000000));
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0xff808080));
    setColour(juce::ProgressBar::backgroundColourId, juce::Colours::white.withAlpha(0.6f));
    setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xff008000).withAlpha(0.7f));
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xf8ffffff));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xbfa4c2ce));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xff000000));
    setColour(juce::TextEditor::focusedOutlineColourId, findColour(juce::TextButton::buttonColourId));
}

FreetypeLookAndFeel::~FreetypeLookAndFeel() = default;

// At the first text, not when the look-and-feel is made: the first editor of the process shows its window
// while a helper may still prepare the fonts.
InstalledFonts& FreetypeLookAndFeel::installed()
{
    if (!installedMade_.load(std::memory_order_acquire))
    {
        std::unique_lock<std::mutex> scanning(juceFontListLock());
        std::set<std::string> families = families_juce_draws_Locked();
        scanning.unlock();
        makeInstalled(std::move(families));
    }
    return *installed_;
}

bool FreetypeLookAndFeel::fontsReadyWithoutWaiting()
{
    if (installedMade_.load(std::memory_order_acquire))
        return true;
    if (fontPreparations.load() > 0 || fontPreparationsAsked.load() > 0)
        return false;
    std::unique_lock<std::mutex> scanning(juceFontListLock(), std::try_to_lock);
    if (!scanning.owns_lock())
        return false;
    std::set<std::string> families = families_juce_draws_Locked();
    scanning.unlock();
    makeInstalled(std::move(families));
    return true;
}

// fontconfig is asked outside `juceFontListLock`: neither lock is ever waited for while the other is held.
void FreetypeLookAndFeel::makeInstalled(std::set<std::string> families)
{
    std::call_once(installedOnce_,
                   [&]
                   {
                       installed_ = std::make_unique<InstalledFonts>(std::move(families));
                       look_up_default_faces(*installed_, defaultNames_);
                       installedMade_.store(true, std::memory_order_release);
                   });
}

void FreetypeLookAndFeel::prepareFontsSoon()
{
    fontPreparationsAsked.fetch_add(1);
}

void FreetypeLookAndFeel::prepareFonts()
{
    const PreparationUnderWay underWay;
    for (int asked = fontPreparationsAsked.load();
         asked > 0 && !fontPreparationsAsked.compare_exchange_weak(asked, asked - 1);)
    {
    }
    {
        const std::lock_guard<std::mutex> scanning(juceFontListLock());
        juce::Font::findAllTypefaceNames();
    }
    // Whether the framework draws a family is not known here: both questions `faceFor` may ask are put.
    for (int style = 0; style < 4; ++style)
    {
        const bool bold = (style & 1) != 0;
        const bool italic = (style & 2) != 0;
        for (const auto& [family, generic] : default_families(platformDefaultFontNames()))
            matchInstalledFace(family, generic, bold, italic);
        matchInstalledFace("", GenericFamily::sansSerif, bold, italic);
    }
}

juce::Typeface::Ptr FreetypeLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    madeTypefaces_.store(true);
    const juce::String name = font.getTypefaceName();
    if (name.containsChar('|'))
        return FreetypeTypeface::create(font);
    std::string family = name.toStdString();
    GenericFamily generic = GenericFamily::none;
    if (name == juce::Font::getDefaultSansSerifFontName())
        std::tie(family, generic) = std::make_pair(defaultNames_.sansSerif, GenericFamily::sansSerif);
    else if (name == juce::Font::getDefaultSerifFontName())
        std::tie(family, generic) = std::make_pair(defaultNames_.serif, GenericFamily::serif);
    else if (name == juce::Font::getDefaultMonospacedFontName())
        std::tie(family, generic) = std::make_pair(defaultNames_.monospaced, GenericFamily::monospace);
    if (!installed().isUsable(family))
        return installedTypeface(font, family, generic);
    juce::Font platformFont(font);
    platformFont.setTypefaceName(juce::String::fromUTF8(family.c_str()));
    return juce::LookAndFeel_V1::getTypefaceForFont(platformFont);
}

juce::Typeface::Ptr FreetypeLookAndFeel::installedTypeface(const juce::Font& font, const std::string& family,
                                                           GenericFamily generic)
{
    const InstalledFace face = installed().faceFor(family, generic, font.isBold(), font.isItalic());
    juce::Font installedFont(font);
    if (face.family.empty())
        // Nothing fontconfig knows is drawable: JUCE's own pick among the sans families it found.
        installedFont.setTypefaceName(juce::Font::getDefaultSansSerifFontName());
    else if (juce::Typeface::Ptr fromFile = typeface_of_file(face))
        return fromFile;
    else
    {
        installedFont.setTypefaceName(juce::String::fromUTF8(face.family.c_str()));
        installedFont.setTypefaceStyle(juce::String::fromUTF8(face.style.c_str()));
    }
    return juce::LookAndFeel_V1::getTypefaceForFont(installedFont);
}
