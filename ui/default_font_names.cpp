#include "ui/default_font_names.h"
#include "platform/kept.h"

DefaultFontNames defaultFontNamesFor(const WineProbe& probe)
{
    if (probe.isRunningUnderWine())
        return {"Bitstream Vera Sans", "Bitstream Vera Serif", "Bitstream Vera Sans Mono"};
    return {"Verdana", "Times", "Lucida Console"};
}

// Never destroyed: the font helper may still ask while the process ends.
const DefaultFontNames& platformDefaultFontNames()
{
    static const DefaultFontNames& names =
        kept_for_the_process(new DefaultFontNames(defaultFontNamesFor(NativeWineProbe())));
    return names;
}
