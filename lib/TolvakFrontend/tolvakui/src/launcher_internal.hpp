// The launcher's parts that its temporary init reaches.
#pragma once

namespace tolvakui::detail {

// Runs the registered launcher callback over the program's launcher menu.
void run_launcher_init_callback();

} // namespace tolvakui::detail
