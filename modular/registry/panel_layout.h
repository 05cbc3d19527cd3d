// The panel-layout text a type hands to the registry: a "WIDTH" line, then one line per element (kind,
// position, lowest and highest value, the parameter id it drives, an optional field after the id) or per
// caption. Registration builds it once per registry, never on the audio thread.
#pragma once

#include <cstddef>
#include <string>

// How a family lays out its lines: the kind padded with blanks to `kind_width` characters, the position and
// the highest value right-aligned to their widths (0: as they are; x takes `x_width` where that is set), the
// id right-aligned to `id_width` and with its field padded with blanks to `tail_width` characters (a
// control's, whose id is not 0, to one fewer: the filters' panels keep the columns of their first layout),
// captions in double quotes or bare, and what ends an element's line. Where `x_shares_kind_column` is set,
// the kind and x share one column of `kind_width` + 1 + `x_width` characters, x right-aligned in it: a long x
// takes the kind's blanks, one blank always stays between them.
struct t_panel_style
{
    int kind_width = 0;
    bool quote_labels = true;
    int position_width = 0;
    int highest_width = 0;
    const char* line_end = "\n";
    int x_width = -1;
    int tail_width = 0;
    int id_width = 0;
    bool x_shares_kind_column = false;
};

// One panel line. Kind "LABEL" is a caption for the element before it, `extra` its text; kind
// "DYNAMIC_LABEL" such a caption that the parameter `id` rewrites; kind "PLACED" is a caption `extra` at x,
// y; kind "DYNAMIC_PLACED" a centred caption `extra` at x, y that the parameter `id` rewrites. Decorations
// use id 0; an element's lowest value is 0 but for a plotter, whose width it is. A row hand-aligned apart
// from its neighbours names its own columns in `style`.
struct t_panel_row
{
    const char* kind;
    int x;
    int y;
    int hi;
    int id;
    const char* extra;                    // a field after the id, or null
    const t_panel_style* style = nullptr; // null: the text's columns
    int lo = 0;
};

// Appends one line, in the row's own columns where it has them.
void panel_layout_append(std::string& text, const t_panel_row& row, const t_panel_style& style = {});
// Every row's line, for lines that join a panel.
std::string panel_layout_lines(const t_panel_row* rows, size_t count, const t_panel_style& style = {});
// The "WIDTH" line, then every row.
std::string panel_layout_text(int width, const t_panel_row* rows, size_t count,
                              const t_panel_style& style = {});

template <size_t N>
std::string panel_layout_lines(const t_panel_row (&rows)[N], const t_panel_style& style = {})
{
    return panel_layout_lines(rows, N, style);
}
template <size_t N>
std::string panel_layout_text(int width, const t_panel_row (&rows)[N], const t_panel_style& style = {})
{
    return panel_layout_text(width, rows, N, style);
}

// A whole panel a family lays out in its own columns: its width and its rows.
struct t_panel
{
    int width = 0;
    const t_panel_row* rows = nullptr;
    size_t count = 0;

    template <size_t N> constexpr t_panel(int panelWidth, const t_panel_row (&panelRows)[N])
        : width(panelWidth), rows(panelRows), count(N)
    {
    }
};

// The panel's text in `style`; empty for no panel.
std::string panel_layout_text(const t_panel* panel, const t_panel_style& style = {});
