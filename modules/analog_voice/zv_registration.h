// How the zv types enter the registry: the entry filled into its category with the panel written from its
// rows; nothing without a registry.
#pragma once

#include <cstddef>
#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"

template <size_t N>
void zv_fill_type(QELTypeRepositoryFill* registry, const char* category, t_type_entry entry, int panel_width,
                  const t_panel_row (&rows)[N], const t_panel_style& style)
{
    if (registry == nullptr)
        return;
    const std::string panel = panel_layout_text(panel_width, rows, style);
    entry.panel = panel.c_str();
    fill_type_entry(registry->addCategory(category), entry);
}
