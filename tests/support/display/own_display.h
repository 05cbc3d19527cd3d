// The X server of this process's own that own_display.cpp starts where the process is given a display; null
// where it started none (no display given, or Xvfb could not start).
#pragma once

#include "bare_x_server.h"

const ui_child::BareXServer* own_display();
