// The families the look-and-feel puts in place of JUCE's placeholder names "<Sans-Serif>", "<Serif>" and
// "<Monospaced>". Under Wine the Windows defaults are missing and the Bitstream Vera families stand in. The
// test for Wine is behind `WineProbe` so tests can answer it either way; on Linux the plain probe answers
// no.
#pragma once

#include <string>

struct DefaultFontNames
{
    std::string sansSerif;
    std::string serif;
    std::string monospaced;
};

class WineProbe
{
public:
    virtual ~WineProbe() = default;
    virtual bool isRunningUnderWine() const = 0;
};

// The probe of this platform: a Linux process never runs under Wine.
class NativeWineProbe final : public WineProbe
{
public:
    bool isRunningUnderWine() const override { return false; }
};

DefaultFontNames defaultFontNamesFor(const WineProbe& probe);
// The process's names, asked of the native probe once, by the first look-and-feel, and fixed afterwards.
const DefaultFontNames& platformDefaultFontNames();
