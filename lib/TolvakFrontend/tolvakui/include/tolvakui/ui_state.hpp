// The UI runtime's services that the UI toolkit calls.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace uiengine {
class ElementDocument;
}

namespace tolvakui {

namespace detail {
// The UI state's recursive mutex: the UI runtime holds it in its hooks and
// while showing and hiding contexts; the toolkit holds it from opening a
// context to closing it and while creating or destroying contexts.
std::recursive_mutex& dom_mutex();
} // namespace detail

// Hides every shown context (under the DOM mutex).
void hide_all_contexts();
// Under the DOM mutex: the document loaded from an RML file, null when it
// cannot be loaded.
uiengine::ElementDocument* load_document(const std::filesystem::path& path);
// Under the DOM mutex: a new document whose element tag is "body".
uiengine::ElementDocument* create_empty_document();
// The family name of the primary UI font registered at start-up.
const std::string& get_primary_font_family();

} // namespace tolvakui
