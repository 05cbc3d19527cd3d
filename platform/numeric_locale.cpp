/*
 * Each guard swaps one shared locale object into the calling thread and puts back what it found.
 */
#include "platform/numeric_locale.h"

namespace
{
locale_t c_locale()
{
    // If newlocale fails, the null handle makes uselocale a mere query, changing nothing.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}
} // namespace

void prepare_c_locale() { c_locale(); }

ScopedCLocale::ScopedCLocale() noexcept : previous_(uselocale(c_locale())) {}

ScopedCLocale::~ScopedCLocale() { uselocale(previous_); }
