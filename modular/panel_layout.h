// The panel-layout text a type hands to the registry: a "WIDTH" line, then one line per element (kind,
// position, highest value, the parameter id it drives, an optional field after the id) or per caption.
// Registration builds it once per registry, never on the audio thread.
#pragma once

#include <cstddef>
#include <string>

// One panel line. Kind "LABEL" is a caption for the element before it, `extra` its text; kind "PLACED" is a
// caption `extra` at x, y. Decorations use id 0.
struct t_panel_row
{
    const char* kind;
    int x;
    int y;
    int hi;
    int id;
    const char* extra; // a field after the id, or null
};

// How a family writes its lines: the kind padded with blanks to `kind_width` characters (0: as it is), and
// captions in double quotes or bare.
struct t_panel_style
{
    int kind_width = 0;
    bool quote_labels = true;
};

std::string panel_layout_text(int width, const t_panel_row* rows, size_t count, const t_panel_style& style = {});
