/*
 * Builds a panel's text description: a WIDTH line, then one line per row in the order given, its
 * format chosen by the row's kind and its quoting and padding by the style.
 */
#include "modular/panel_layout.h"

// The text must not be null, so LABEL and PLACED rows need their extra set.
static std::string caption(const char* text, bool quoted)
{
    return quoted ? std::string("\"") + text + "\"" : std::string(text);
}

std::string panel_layout_text(int width, const t_panel_row* rows, size_t count, const t_panel_style& style)
{
    std::string text = "WIDTH " + std::to_string(width) + "\n";
    for (size_t i = 0; i < count; ++i)
    {
        const t_panel_row& row = rows[i];
        const std::string kind = row.kind;
        if (kind == "LABEL")
        {
            text += "LABEL " + caption(row.extra, style.quote_labels) + "\n";
            continue;
        }
        if (kind == "PLACED")
        {
            // Written under the LABEL keyword too; only the trailing position differs.
            text += "LABEL " + caption(row.extra, style.quote_labels) + ", " + std::to_string(row.x) + ", " +
                    std::to_string(row.y) + "\n";
            continue;
        }
        std::string field = kind;
        // Pads but never cuts: at width 8, KNOB gains four spaces. The signed comparison makes a
        // negative width pad nothing.
        if (static_cast<int>(field.size()) < style.kind_width)
            field.resize(static_cast<size_t>(style.kind_width), ' ');
        text += field + " " + std::to_string(row.x) + ", " + std::to_string(row.y) + ", 0, " +
                std::to_string(row.hi) + ", " + std::to_string(row.id) +
                (row.extra != nullptr ? std::string(", ") + row.extra : std::string()) + "\n";
    }
    return text;
}
