// Showing an audio driver's own control panel. The driver answers with its status code; a driver without a
// panel answers `noControlPanel`, which the user is told in a message box. Time spent in the panel counts
// as changed settings, after which the device takes the driver's preferred buffer size when next opened.
// The driver, the clock and the message box are interfaces so tests can drive them.
#pragma once

class ControlPanelDriver
{
public:
    // The code a driver answers for a feature it does not have.
    static constexpr long noControlPanel = -1000;

    virtual ~ControlPanelDriver() = default;
    // Runs the driver's panel modally and answers its status code.
    virtual long showControlPanel() = 0;
};

class ControlPanelSurroundings
{
public:
    virtual ~ControlPanelSurroundings() = default;
    virtual double millisecondCounter() = 0;
    virtual void showMessageBox(const char* title, const char* text) = 0;
};

struct ControlPanelOutcome
{
    // The user spent more than `settlingMilliseconds` in the panel: the settings may have changed.
    bool changed = false;
    bool takePreferredBufferSize = false;
};

constexpr double settlingMilliseconds = 300.0;

// No driver gives no change.
ControlPanelOutcome showDriverControlPanel(ControlPanelDriver* driver,
                                           ControlPanelSurroundings& surroundings);
