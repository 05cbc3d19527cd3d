// One row of the brass model's per-note tables: a double for each velocity 0..127. Array parameters store,
// copy and release rows of them; the brass model gives them their meaning.
#pragma once

struct t_note_vel_control
{
    double velocity[128];

    double& operator[](int index) { return velocity[index]; }
    const double& operator[](int index) const { return velocity[index]; }
};
