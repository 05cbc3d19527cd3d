/*
 * Runs the driver's panel and judges from how long the call took whether the settings may have
 * changed.
 */
#include "ui/driver_control_panel.h"

ControlPanelOutcome showDriverControlPanel(ControlPanelDriver* driver, ControlPanelSurroundings& surroundings)
{
    ControlPanelOutcome outcome;
    if (driver == nullptr)
        return outcome;
    const double started = surroundings.millisecondCounter();
    if (driver->showControlPanel() == ControlPanelDriver::noControlPanel)
    {
        surroundings.showMessageBox("ASIO", "This audio device doesn't have a control panel.");
        return outcome;
    }
    // Strictly more: a call of 300 ms leaves both flags false, one of 301 sets both.
    if (surroundings.millisecondCounter() - started > settlingMilliseconds)
        outcome.changed = outcome.takePreferredBufferSize = true;
    return outcome;
}
