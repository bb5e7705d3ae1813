// The file browser's state, shared by its dialog logic, its worker and its
// view. Only the UI thread touches it; a worker touches only its own Scan.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/runtime/file_browser.hpp"
#include "tolvakui/runtime/file_browser_model.hpp"

namespace tolvakui::file {

// Run under the hold it is given, with no context open.
using DialogCallback = std::function<void(const UiLock&, bool, const std::list<std::filesystem::path>&)>;

inline constexpr std::size_t entries_per_page = 10;

// One background read. `finished` is set (release) after the whole listing
// is written and tested (acquire) before the listing is touched. The worker
// is destroyed first: it requests a stop and joins.
struct Scan {
    BrowserListing listing;
    std::atomic<bool> finished{false};
    std::jthread worker;
};

struct Browser {
    ContextId context; // none until the first dialog builds the view
    // The view's elements, owned by the context; null until it is built.
    Element* list = nullptr;
    Element* path_input = nullptr;
    Element* title_label = nullptr;
    Element* status_label = nullptr;
    Element* page_label = nullptr;
    Element* previous_button = nullptr;
    Element* next_button = nullptr;
    Element* open_selected_button = nullptr;
    Element* cancel_button = nullptr;
    // The folder on screen; it outlives each dialog.
    BrowserListing listing;
    // A folder requested and not yet handed to a worker.
    std::optional<std::filesystem::path> pending_path;
    std::unique_ptr<Scan> scan;
    std::string title = "Select file";
    std::vector<std::string> extensions;
    std::list<std::filesystem::path> selected; // files only, in the order chosen
    DialogCallback callback;
    std::size_t page = 0;
    bool multiple = false;
    bool is_open = false;
    bool needs_redraw = false;
    // Written together, except that opening clears close_requested alone.
    bool close_requested = false;
    bool accepted = false;
};

// Closes the context open on the thread, opens the browser's, and swaps
// them back when it ends.
class ContextScope {
public:
    ContextScope();
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ContextId previous;
};

namespace detail {
Browser& browser();

// The dialog's actions, as its buttons and rows run them.
void navigate(std::filesystem::path location);
void choose(const std::filesystem::path& path);
void go(const std::string& text);
void up();
void game_folder();
void previous_page();
void next_page();
void open_selected();
void cancel();
// The number of pages of a listing of that many entries (at least one).
std::size_t page_count(std::size_t entries);

// Test seam: how a worker thread is started.
using ThreadStarter = std::function<std::jthread(std::function<void(std::stop_token)>)>;
void set_thread_starter(ThreadStarter starter);

// The view, in the browser's open context: builds the context and its
// elements; shows the dialog's title and whether "Open selected" is
// offered; shows that a folder is being read; shows a status text; shows
// the page of the listing the state says. The browser is built under the
// caller's hold of the UI lock (the token), with no context open.
void create_browser(const UiLock& lock);
void show_dialog();
void show_reading(const std::filesystem::path& location);
void show_status(const std::string& text);
void render_page();
} // namespace detail

} // namespace tolvakui::file
