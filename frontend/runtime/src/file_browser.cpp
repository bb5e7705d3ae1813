// The in-UI file browser: the dialog's state and actions, the per-frame
// update that hands folder reads to a worker thread and takes their results
// over, and the error message box. Everything but the worker's task runs on
// the UI thread, which alone touches the browser.
#include "tolvakui/runtime/file_browser.hpp"

#include <SDL2/SDL_messagebox.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "file_browser_internal.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/runtime/program.hpp"

namespace tolvakui::file {
namespace {

Browser browser_state;

std::jthread start_thread(std::function<void(std::stop_token)> task) { return std::jthread(std::move(task)); }

// The static is built on first use and returned by reference, so set_thread_starter can replace it
// in place.
detail::ThreadStarter& thread_starter() {
    static detail::ThreadStarter starter = start_thread;
    return starter;
}

// On the worker thread: touches only its own Scan.
void read_folder(Scan* scan, const std::filesystem::path& location, const std::vector<std::string>& extensions,
                 std::stop_token stop) {
    // An exception that left the thread's function would end the program, so it becomes a listing
    // holding only the error text. A failed read also sets finished, and the update takes it over
    // like any other.
    try {
        scan->listing = read_browser_directory(location, extensions, stop);
    } catch (const std::exception& error) {
        scan->listing = BrowserListing{};
        scan->listing.error = error.what();
    }
    scan->finished.store(true, std::memory_order_release);
}

// Only one dialog exists at a time: a second request is answered at once with false and no paths,
// and the open dialog stays as it is. Otherwise this fills the state and shows the view; the
// folder itself is read by a later update.
void open(const UiLock& lock, DialogCallback callback, bool multiple, FileDialogOptions options) {
    Browser& b = browser_state;
    if (b.is_open) {
        const HeldContextSwap no_context{lock};
        callback(lock, false, {});
        return;
    }
    // The view is built for the first dialog and reused by later ones, until shutdown_file_dialog
    // clears the context id.
    if (b.context.slot_id == no_slot_id) {
        const HeldContextSwap no_context{lock};
        detail::create_browser(lock);
    }
    {
        const HeldContextSwap scope{lock, b.context};
        b.title = std::move(options.title);
        b.extensions = std::move(options.extensions);
        b.callback = std::move(callback);
        b.multiple = multiple;
        b.selected.clear();
        b.close_requested = false;
        b.is_open = true;
        detail::show_dialog();
        std::fprintf(stderr, "TOLVAKUI_BROWSER opened\n");
        // The next dialog starts in the folder shown last, read again.
        detail::navigate(b.listing.folder.empty() ? get_install_path() : b.listing.folder);
        b.context.set_autofocus_element(b.cancel_button);
    }
    const HeldContextSwap no_context{lock};
    // Showing needs the lock held and no context open, so it comes after the block that had the
    // browser's context open.
    show_context_locked(lock, b.context);
}

// A face's plain callback as one that leaves the hold unused.
template <typename Paths>
std::function<void(const UiLock&, bool, const Paths&)> ignoring_hold(std::function<void(bool, const Paths&)> callback) {
    // The callback still runs while the UI lock is held, so it must not call UI functions that
    // take the lock themselves.
    return
        [callback = std::move(callback)](const UiLock&, bool chosen, const Paths& paths) { callback(chosen, paths); };
}

void redraw() {
    Browser& b = browser_state;
    b.needs_redraw = false;
    // page_count is at least 1, so the subtraction cannot wrap. With 23 entries there are 3 pages,
    // and a page index of 3 comes back to 2.
    b.page = std::min(b.page, detail::page_count(b.listing.entries.size()) - 1);
    detail::render_page();
}

// Starts a read of the pending location when no read exists.
void start_read() {
    Browser& b = browser_state;
    if (b.scan || !b.pending_path) {
        return;
    }
    const std::filesystem::path location = std::move(*b.pending_path);
    // A moved-from optional still holds a value, so without the reset the same request would be
    // started again.
    b.pending_path.reset();
    detail::show_reading(location);
    // A redraw still due would paint the old listing over the reading notice.
    b.needs_redraw = false;
    try {
        b.scan = std::make_unique<Scan>();
        Scan* scan = b.scan.get();
        // The worker gets copies of the location and extensions and a pointer to its
        // heap-allocated Scan, so it never reads the Browser. The pointer stays valid because
        // destroying the Scan joins the thread first.
        b.scan->worker = thread_starter()([scan, location, extensions = b.extensions](std::stop_token stop) {
            read_folder(scan, location, extensions, std::move(stop));
        });
    } catch (const std::exception& error) {
        // Without a thread finished would never be set, and the leftover Scan would block every
        // later read.
        b.scan.reset();
        detail::show_status(std::string{"Cannot read folder: "} + error.what());
    }
}

} // namespace

ContextScope::ContextScope() : previous(try_close_current_context()) { browser_state.context.open(); }

// Reverses the constructor; the previous id has no slot when no context was open.
ContextScope::~ContextScope() {
    browser_state.context.close();
    if (previous.slot_id != no_slot_id) {
        previous.open();
    }
}

namespace detail {

Browser& browser() { return browser_state; }

void set_thread_starter(ThreadStarter starter) { thread_starter() = starter ? std::move(starter) : start_thread; }

// Rounds up: 0 and 10 entries give 1 page, 11 give (11 + 9) / 10 = 2.
std::size_t page_count(std::size_t entries) {
    return entries <= entries_per_page ? 1 : (entries + entries_per_page - 1) / entries_per_page;
}

// Only records the request, replacing one not yet started, and asks a running read to stop. The
// update starts the new read once the old one has finished.
void navigate(std::filesystem::path location) {
    Browser& b = browser_state;
    b.pending_path = std::move(location);
    if (b.scan && b.scan->worker.get_stop_source().stop_possible()) {
        b.scan->worker.request_stop();
    }
}

// A single-file dialog takes the path and closes at the next update; a multiple one toggles it, so
// choosing a path twice removes it. Paths are compared as written, without asking the file system.
// The update also calls this when a listing names a file.
void choose(const std::filesystem::path& path) {
    Browser& b = browser_state;
    if (!b.multiple) {
        b.selected = {path};
        b.close_requested = true;
        b.accepted = true;
        return;
    }
    for (auto it = b.selected.begin(); it != b.selected.end(); ++it) {
        if (it->compare(path) == 0) {
            b.selected.erase(it);
            b.needs_redraw = true;
            return;
        }
    }
    b.selected.push_back(path);
    b.needs_redraw = true;
}

void go(const std::string& text) {
    if (text.empty()) {
        return;
    }
    const std::filesystem::path target{text};
    // With "/games" on screen, "mods" leads to "/games/mods", while "/mods" is taken as it stands.
    navigate(target.has_root_directory() ? target : browser_state.listing.folder / target);
}

// The parent of a root is the root itself, so going up from there just reads it again.
void up() {
    if (!browser_state.listing.folder.empty()) {
        navigate(browser_state.listing.folder.parent_path());
    }
}

void game_folder() { navigate(get_install_path()); }

void previous_page() {
    // The page is unsigned and would wrap below 0.
    if (browser_state.page != 0) {
        browser_state.page--;
        browser_state.needs_redraw = true;
    }
}

// A page beyond the last is brought back by the redraw.
void next_page() {
    browser_state.page++;
    browser_state.needs_redraw = true;
}

void open_selected() {
    browser_state.close_requested = true;
    // With nothing selected the dialog closes as if cancelled.
    browser_state.accepted = !browser_state.selected.empty();
}

void cancel() {
    browser_state.close_requested = true;
    browser_state.accepted = false;
}

} // namespace detail

void open_file_dialog(std::function<void(bool, const std::filesystem::path&)> callback, FileDialogOptions options) {
    // Declared before the lock, so the lock is released before the caller's context is opened
    // again.
    CallerContextClosed caller;
    const UiLock lock;
    open_file_dialog_locked(lock, ignoring_hold(std::move(callback)), std::move(options));
}

void open_file_dialog_multiple(std::function<void(bool, const std::list<std::filesystem::path>&)> callback) {
    CallerContextClosed caller;
    const UiLock lock;
    open_file_dialog_multiple_locked(lock, ignoring_hold(std::move(callback)));
}

void open_file_dialog_locked(const UiLock& lock,
                             std::function<void(const UiLock&, bool, const std::filesystem::path&)> callback,
                             FileDialogOptions options) {
    open(
        lock,
        [callback = std::move(callback)](const UiLock& held, bool chosen,
                                         const std::list<std::filesystem::path>& paths) {
            // Passes on the first path only when the dialog was accepted, else an empty path.
            callback(held, chosen, chosen && !paths.empty() ? paths.front() : std::filesystem::path{});
        },
        false, std::move(options));
}

void open_file_dialog_multiple_locked(
    const UiLock& lock, std::function<void(const UiLock&, bool, const std::list<std::filesystem::path>&)> callback) {
    open(lock, std::move(callback), true, FileDialogOptions{"Select files", {}});
}

void update_file_dialog() {
    const UiLock lock;
    update_file_dialog_locked(lock);
}

// One step per call: a close request is handled first and ends the step; otherwise a finished read
// is taken over, then a waiting one started, then the page redrawn if still due.
void update_file_dialog_locked(const UiLock& lock) {
    Browser& b = browser_state;
    if (!b.is_open) {
        return;
    }
    if (b.close_requested) {
        // The read is left to stop; the next opening navigates, so its
        // listing is dropped, never shown.
        b.is_open = false;
        b.pending_path.reset();
        if (b.scan) {
            b.scan->worker.request_stop();
        }
        hide_context_locked(lock, b.context);
        std::fprintf(stderr, "TOLVAKUI_BROWSER closed chosen=%d\n", b.accepted ? 1 : 0);
        // The callback may open another dialog, which writes these same members, so they are moved
        // out and cleared before it runs. After a cancel it gets false, but still the paths picked
        // so far.
        DialogCallback callback = std::move(b.callback);
        std::list<std::filesystem::path> selected = std::move(b.selected);
        b.callback = nullptr;
        b.selected.clear();
        callback(lock, b.accepted, selected);
        return;
    }

    const bool finished = b.scan && b.scan->finished.load(std::memory_order_acquire);
    if (!finished && !b.pending_path && !b.needs_redraw) {
        return;
    }
    ContextScope scope;
    if (finished) {
        BrowserListing listing = std::move(b.scan->listing);
        // Joins the worker, which has nothing left to do after setting finished, and makes room
        // for start_read.
        b.scan.reset();
        // A newer navigation supersedes the read: its listing is dropped.
        if (!b.pending_path) {
            b.listing = std::move(listing);
            // Logged once the rows are the dialog's: what is clicked from
            // now on finds them.
            std::fprintf(stderr, "TOLVAKUI_BROWSER listed folder=%s entries=%zu\n", b.listing.folder.c_str(),
                         b.listing.entries.size());
            b.page = 0;
            b.needs_redraw = true;
            if (!b.listing.file.empty()) {
                // In a single-file dialog this requests the close, which the next update carries
                // out.
                detail::choose(b.listing.file);
            }
        }
    }
    // Comes before the redraw because starting a read cancels it.
    start_read();
    if (b.needs_redraw) {
        redraw();
    }
}

// Waits for a running read to end, then resets everything; the callback of a dialog still open is
// dropped without being called.
void shutdown_file_dialog() {
    Browser& b = browser_state;
    if (b.scan) {
        b.scan->worker.request_stop();
        std::unique_ptr<Scan> scan = std::move(b.scan);
        scan.reset();
    }
    b = Browser{};
}

void show_error_message_box(const std::string& title, const std::string& text) {
    // The box has no parent window, and the call returns only once it is dismissed.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr);
}

} // namespace tolvakui::file
