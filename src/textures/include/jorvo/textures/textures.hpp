// The enhanced game textures as the host reaches them.
#pragma once

#include <filesystem>
#include <string>

#include "tolvakui/screens/app_services.hpp"

namespace jorvo::textures {
void initialize(const std::filesystem::path& app_folder, const std::u8string& game_id);
bool available();
void configure();
void create_controls(tolvakui::ContextId context, tolvakui::Element* parent);
void select(bool selected);
void load_selected();
// Offers the generation of the enhanced textures (a prompt on the UI thread);
// takes the UI lock, so not for a thread that holds it.
void generate();
// Stops the texture workers.
void shutdown();
} // namespace jorvo::textures
