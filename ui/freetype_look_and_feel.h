// The editors' shared look-and-feel and the typefaces it makes from font files. A typeface name of the form
// directory "|" family selects that family among the font files of the directory (see
// `FontFaceCollection`); its glyphs are loaded from the file as outlines when first drawn. Any other name
// goes to JUCE's own lookup of installed fonts, with the placeholder names "<Sans-Serif>", "<Serif>" and
// "<Monospaced>" replaced by the process's default families first; a family JUCE's scan lacks is drawn in
// the installed face that stands in for it (`InstalledFonts`), so text never comes out empty. Fonts keep
// their names: the mapping is behind them. The look-and-feel is JUCE's old-school one with colours of its
// own for the standard widgets.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ui/default_font_names.h"
#include "ui/installed_fonts.h"

class FontFaceCollection;

class FreetypeTypeface : public juce::CustomTypeface
{
public:
    // The typeface of a "directory|family" name in the font's style; without a matching face it has no
    // glyphs.
    static juce::Typeface::Ptr create(const juce::Font& font);

    ~FreetypeTypeface() override;
    bool loadGlyphIfPossible(juce::juce_wchar character) override;

private:
    FreetypeTypeface() = default;

    FontFaceCollection* faces_ = nullptr;
    juce::String family_;
    bool bold_ = false;
    bool italic_ = false;
};

class FreetypeLookAndFeel : public juce::LookAndFeel_V1
{
public:
    FreetypeLookAndFeel();
    ~FreetypeLookAndFeel() override;

    // What the first look-and-feel of the process would otherwise do at its first text, done ahead of time
    // on any thread: JUCE's scan of the installed fonts (one of its objects deleted at its shutdown, made
    // when there is none; under `juceFontListLock`, as the look-and-feel reads it) and fontconfig's answers
    // for the default families and the default sans face in every style, which a look-and-feel asks for the
    // defaults its framework cannot draw.
    static void prepareFonts();
    // Says that a `prepareFonts` has been handed to another thread and will start soon: until it has run, a
    // look-and-feel paints without text rather than scan the fonts itself.
    static void prepareFontsSoon();

    // Whether text can be laid out now without waiting for another thread's `prepareFonts`. The first call
    // that finds no other thread at it makes what the look-and-feel needs of the fonts on the calling
    // thread.
    bool fontsReadyWithoutWaiting();

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
    // Whether any typeface was asked for yet: the first takes longer than a whole picture without text.
    bool hasMadeTypefaces() const { return madeTypefaces_.load(); }

    const DefaultFontNames& defaultFontNames() const { return defaultNames_; }

private:
    juce::Typeface::Ptr installedTypeface(const juce::Font& font, const std::string& family,
                                          GenericFamily generic);

    DefaultFontNames defaultNames_;
    InstalledFonts& installed();
    void makeInstalled(std::set<std::string> families);

    std::once_flag installedOnce_;
    std::unique_ptr<InstalledFonts> installed_;
    std::atomic<bool> installedMade_{false};
    std::atomic<bool> madeTypefaces_{false};
};
