// The JACK library, which the GUI framework loads at run time, prints every failed attempt to reach a server
// on standard error (about ten lines at each start without one). Its error and information functions can be
// replaced; the framework does so itself only once a server answered.
#pragma once

// Loads the JACK library when it is installed and makes it print nothing; the library stays loaded, so the
// framework's later load finds it so. Call before the device manager first looks for devices.
void quietenJackLibrary();
