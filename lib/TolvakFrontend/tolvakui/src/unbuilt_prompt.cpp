// The prompt's temporary bodies, apart from the toolkit's other ones: tests
// that record prompts with bodies of their own link the toolkit, and only
// these functions may then stay out of the link.
#include "jorvo/unbuilt.hpp"
#include "tolvakui/prompt.hpp"

namespace tolvakui {

void open_info_prompt(const std::string&, const std::string&, const std::string&, std::function<void()>, ButtonStyle) {
    jorvo::not_built_yet("tolvakui::open_info_prompt");
}
void open_notification(const std::string&, const std::string&) { jorvo::not_built_yet("tolvakui::open_notification"); }
void update_prompt_text(const std::string&) { jorvo::not_built_yet("tolvakui::update_prompt_text"); }
void close_prompt() { jorvo::not_built_yet("tolvakui::close_prompt"); }

} // namespace tolvakui
