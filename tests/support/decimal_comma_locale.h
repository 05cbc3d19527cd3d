// A German locale, whose numbers use a decimal comma, set for the whole process while the guard lives, as a
// host or a script's os.setlocale would set it. CI machines have only the C locale installed, so the first
// guard compiles one with localedef into a temporary folder and points LOCPATH there.
#pragma once

class DecimalCommaLocale
{
public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // False when no such locale could be made (no localedef): the test then has nothing to check.
    bool active() const { return active_; }

private:
    bool active_ = false;
};
