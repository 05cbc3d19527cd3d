/*
 * Builds the layout text by appending to one string. The append function writes a single row: the
 * four caption kinds return early with short forms, and every other kind falls through to the
 * padded element line. The functions for lines and for a whole panel loop over it, the latter
 * putting the width first. Nothing is kept between calls, so a line depends only on its row and
 * the style in force.
 */
#include "modular/registry/panel_layout.h"

static std::string caption(const char* text, bool quoted)
{
    return quoted ? std::string("\"") + text + "\"" : std::string(text);
}

// Blanks on the left up to `width`; a longer text stays whole.
static std::string aligned(int value, int width)
{
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
    return text;
}

void panel_layout_append(std::string& text, const t_panel_row& row, const t_panel_style& text_style)
{
    // A row's style replaces the text's style whole, with no merging field by field, so a field it
    // leaves out takes the t_panel_style default.
    const t_panel_style& style = row.style != nullptr ? *row.style : text_style;
    const std::string kind = row.kind;
    if (kind == "LABEL")
    {
        text += "LABEL " + caption(row.extra, style.quote_labels) + "\n";
        return;
    }
    if (kind == "DYNAMIC_LABEL")
    {
        text +=
            "DYNAMIC_LABEL " + caption(row.extra, style.quote_labels) + ", " + std::to_string(row.id) + "\n";
        return;
    }
    const std::string position = std::to_string(row.x) + ", " + std::to_string(row.y);
    if (kind == "PLACED")
    {
        text += "LABEL " + caption(row.extra, style.quote_labels) + ", " + position + "\n";
        return;
    }
    if (kind == "DYNAMIC_PLACED")
    {
        text += "DYNAMIC_LABEL " + caption(row.extra, true) + ", " + std::to_string(row.id) + ", " +
                position + ", \"center\"\n";
        return;
    }
    const int x_width = style.x_width < 0 ? style.position_width : style.x_width;
    std::string field = kind;
    int x_field = x_width;
    // With kind_width 10, x_width 4 and a kind of 4 characters, x_field becomes 4 + 10 - 4 = 10,
    // and the column is 4 + 1 + 10 = 15 characters wide. A kind longer than both widths together
    // makes x_field negative, and aligned() then leaves x unpadded.
    if (style.x_shares_kind_column)
        x_field += style.kind_width - static_cast<int>(field.size());
    else if (static_cast<int>(field.size()) < style.kind_width)
        field.resize(static_cast<size_t>(style.kind_width), ' ');
    std::string tail = aligned(row.id, style.id_width) +
                       (row.extra != nullptr ? std::string(", ") + row.extra : std::string());
    // With tail_width 0 a control gets -1 here, which the signed comparison below takes as no
    // padding.
    const int tail_width = row.id != 0 ? style.tail_width - 1 : style.tail_width;
    if (static_cast<int>(tail.size()) < tail_width)
        tail.resize(static_cast<size_t>(tail_width), ' ');
    text += field + " " + aligned(row.x, x_field) + ", " + aligned(row.y, style.position_width) + ", " +
            std::to_string(row.lo) + ", " + aligned(row.hi, style.highest_width) + ", " + tail +
            style.line_end;
}

std::string panel_layout_lines(const t_panel_row* rows, size_t count, const t_panel_style& style)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        panel_layout_append(text, rows[i], style);
    return text;
}

std::string panel_layout_text(int width, const t_panel_row* rows, size_t count, const t_panel_style& style)
{
    return "WIDTH " + std::to_string(width) + "\n" + panel_layout_lines(rows, count, style);
}

std::string panel_layout_text(const t_panel* panel, const t_panel_style& style)
{
    return panel != nullptr ? panel_layout_text(panel->width, panel->rows, panel->count, style) : std::string();
}
