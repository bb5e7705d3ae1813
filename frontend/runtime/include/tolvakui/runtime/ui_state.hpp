// The UI runtime: the one engine context "main" in which the documents of
// every UI context live, the ordered list of shown contexts, the active
// input (mouse, or keyboard and controllers), and the three hooks through
// which the renderer runs the UI: init and deinit on the thread that makes
// and destroys the renderer, draw once per presented frame on its present
// thread. All of it lives in one object, tolvakui::UiRuntime, which the
// program owns; the free functions below act on the runtime installed.
//
// The UI lock (UiRuntime::ui_state_mutex, the toolkit's DOM mutex) is a
// plain mutex, taken only through UiLock, which marks the calling thread as
// its holder; the draw hook holds it for the whole frame. Each function that
// needs it held has a face that takes it and, where code holding it calls
// the function, a `_locked` body that takes the holder's UiLock as a token.
// Show and hide first close the context open on the calling thread, then
// take the lock, and reopen that context after releasing it. The lock order
// of the frontend is written beside UiRuntime.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SDL.h>
#include <concurrentqueue.h>

#include "tolvakui/widgets/RmlUi_Platform_SDL.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_interfaces.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"
#include "uiengine/context.hpp"
#include "uiengine/render_interface.hpp"

namespace tolvakui {

// The UI's drawing on the renderer's render API; the renderer bridge gives
// one to the init hook. Images may be queued from any thread.
class UiRenderBackend {
public:
    virtual ~UiRenderBackend() = default;
    // The engine's render interface.
    virtual uiengine::RenderInterface* get_rml_interface() = 0;
    // Destroys the GPU objects.
    virtual void reset() = 0;
    virtual void queue_image_from_bytes_file(const std::string& name, const std::vector<char>& bytes) = 0;
    virtual void queue_image_from_bytes_rgba32(const std::string& name, const std::vector<char>& pixels, unsigned width,
                                               unsigned height) = 0;
};

// One presented frame's target: its size, and the UI pass drawn into it.
class UiRenderTarget {
public:
    virtual ~UiRenderTarget() = default;
    virtual int get_width() const = 0;
    virtual int get_height() const = 0;
    virtual void start(int width, int height) = 0;
    virtual void end() = 0;
};

} // namespace tolvakui

class UIState {
public:
    // Installs the interfaces in the engine, creates the context "main" at
    // the window's size (none without a window) and loads the fonts. Throws
    // std::runtime_error when the UI cannot start, with the engine left as
    // it was before.
    UIState(SDL_Window* window, std::unique_ptr<tolvakui::UiRenderBackend> render_interface);
    ~UIState();
    UIState(const UIState&) = delete;
    UIState& operator=(const UIState&) = delete;

    // The frame's kinds of input decide the active input (non-mouse input
    // wins), the cursor's visibility and the "mouse-active" attribute of the
    // top mouse-capturing document's element "window".
    void update_primary_input(bool mouse_input, bool non_mouse_input);

    bool mouse_active_changed = false;
    // In show order; the last is the top.
    std::vector<std::pair<tolvakui::ContextId, uiengine::ElementDocument*>> shown_contexts;
    bool any_input_seen = false;
    bool mouse_active = false;
    // The left stick's X and Y axis past the press threshold.
    std::array<bool, 2> axis_held{};
    // In window pixels, recorded at the last mouse-mode decision.
    std::array<int, 2> last_mouse_position{};
    // Holds a tolvakui::file::Utf8SystemInterface<SystemInterface_SDL>.
    std::unique_ptr<tolvakui::SystemInterface_SDL> system_interface;
    tolvakui::file::Utf8FileInterface file_interface;
    std::unique_ptr<tolvakui::UiRenderBackend> render_interface;
    // Destroyed first, before the listeners its documents use.
    std::unique_ptr<uiengine::Context> context;
    tolvakui::UiEventListenerInstancer event_listener_instancer;
};

namespace tolvakui {

namespace detail {
// The draw hook's record of the keys held and of the frame's kinds of input.
struct InputRecord;
// The steady clock in nanoseconds.
using SteadyClock = std::int64_t (*)();
} // namespace detail

// Everything the UI keeps while the program runs. The program owns one and
// installs it at start (install_ui_runtime); the hooks and the free
// functions of the UI act on the runtime installed.
//
// The frontend's locks, outermost first. A thread takes them only in this
// order, and no lock is taken twice by one thread (none is recursive):
//   1. ui_state_mutex, the UI lock, held by a thread through one UiLock at a
//      time: its own (the draw hook for the whole frame, the init and deinit
//      hooks, a function that takes it) or the one that opening a context
//      took. Code that holds it calls the `_locked` bodies with its UiLock as
//      the token (the hooks pass theirs down to the runtime's steps, the
//      screens they build, the contexts they make and destroy, and the
//      widget host's documents; the settings' operations pass theirs to the
//      modal they show or hide; the draw hook passes its hold to the queued
//      action, and the prompt's `_locked` operations run the callbacks they
//      answer with under the caller's hold).
//      An element's handler finds the delivering hold in its event
//      (`Event::lock()`) and hands it to the callbacks registered in their
//      held form. The plain forms take the lock themselves: calling one with
//      the lock held is a fatal error, never a second hold;
//   2. a UI context's own mutex, held from opening the context to closing
//      it;
//   3. the prompt's record (the prompt's texts and callbacks), held while
//      the prompt's elements are written;
//   4. the contexts table's mutex, and the locks of single records: the
//      prompt's watcher, the texture pack switch, a settings text value, the
//      mod UI's textures, and on the program's side the prompt overlay and
//      the menu font slots. Each is held briefly, and no lock of this level
//      or above is taken while one is held;
//   5. the UI engine's own locks (its font database and faces, selector
//      caches and log), taken only inside the engine's calls.
// The queues, the cursor flag, the built flag and the active-input flag take
// no lock.
class UiRuntime {
public:
    UiRuntime();
    ~UiRuntime();
    UiRuntime(const UiRuntime&) = delete;
    UiRuntime& operator=(const UiRuntime&) = delete;

    // Null before the init hook and after the deinit hook; under the UI lock.
    std::unique_ptr<UIState> ui_state;
    // Taken only through UiLock.
    std::mutex ui_state_mutex;
    // Whether the UI wants the system cursor visible.
    std::atomic<bool> cursor_enabled{true};
    // Registered at start-up, before the init hook; read without a lock.
    std::string primary_font;
    std::string primary_font_family;
    std::vector<std::string> extra_fonts;
    // The game window, from the init hook to the deinit hook.
    SDL_Window* window = nullptr;
    // True from the end of the init hook to the start of the deinit hook.
    std::atomic<bool> ui_built{false};
    // The size of the last rendered frame; a new UI state's context starts
    // at the window's size, so a new state sets its size on its first frame.
    int last_width = 0;
    int last_height = 0;
    // Whether a game controller is the UI's active input.
    std::atomic<bool> cont_active{false};
    // The clock of the controller keys' repeat; null for the steady clock.
    std::atomic<detail::SteadyClock> steady_clock{nullptr};
    // The two queues into the UI thread (their own header tells more).
    moodycamel::ConcurrentQueue<SDL_Event> ui_event_queue;
    moodycamel::ConcurrentQueue<std::function<void(const UiLock&)>> ui_action_queue;
    // Under the UI lock.
    std::unique_ptr<detail::InputRecord> input_record;
};

// The runtime the hooks and the free functions act on: the one installed,
// else a runtime of the UI's own (for programs that install none).
UiRuntime& ui_runtime();
// Installs the program's runtime (null goes back to the UI's own), at
// start-up before the UI's threads exist, or in a test between its UI's
// lifetimes; the runtime must outlive its installation.
void install_ui_runtime(UiRuntime* runtime);

// --- Hooks ------------------------------------------------------------------
// The bodies of the renderer's hooks (the renderer bridge wraps them).
// init_ui builds the UI state, the style sheets and the UI's contexts; it
// throws std::runtime_error when the UI cannot start. draw_ui runs one UI
// frame; a null target runs everything but the drawing. draw_ui draws the
// contexts that are not topmost; draw_ui_topmost, the frame's last pass
// (after what the renderer draws over the UI), the topmost ones, into the
// same frame: its target continues the frame's first pass. deinit_ui
// destroys the UI and every queued action unrun.
void init_ui(SDL_Window* window, std::unique_ptr<UiRenderBackend> render_interface);
void draw_ui(UiRenderTarget* target);
void draw_ui_topmost(UiRenderTarget* target);
void deinit_ui();
// Whether the init hook has built the UI, with its screens, and the deinit
// hook has not destroyed it yet (any thread).
bool is_ui_built();
// Screen pixels per dp for a target of width x height pixels: the height
// over 1080, but at least half where the width holds 1920 dp at that size.
float dp_ratio(int width, int height);

// --- Shown contexts (any thread) ----------------------------------------------
// A context open on the calling thread is closed meanwhile and open again
// afterwards, so that the lock these take is the caller's own.
// Shows the context's document on top; the name has no effect.
void show_context(ContextId context, std::string_view name);
// Hides the context; when it was the top mouse-capturing one, the next such
// context gets its focus back.
void hide_context(ContextId context);
void hide_all_contexts();
bool is_context_shown(ContextId context);
bool is_context_capturing_input();
bool is_context_capturing_mouse();
bool is_any_context_shown();
// The same, for a caller that holds the UI lock through a UiLock of its own
// (the token) and has no context open (show, hide) or any (the others).
void show_context_locked(const UiLock& lock, ContextId context);
void hide_context_locked(const UiLock& lock, ContextId context);
void hide_all_contexts_locked(const UiLock& lock);
bool is_context_shown_locked(const UiLock& lock, ContextId context);
bool is_context_capturing_input_locked(const UiLock& lock);
bool is_context_capturing_mouse_locked(const UiLock& lock);
bool is_any_context_shown_locked(const UiLock& lock);
// Hides the UI and asks the runtime to start the game, unless a game is
// already active.
void start_game(const std::u8string& game_id, const std::string& game_mode_id);
void start_game_locked(const UiLock& lock, const std::u8string& game_id, const std::string& game_mode_id);

// --- Fonts and documents -------------------------------------------------------
// Start-up only, before the init hook; no lock.
void register_primary_font(const std::string& font_file, const std::string& family);
void register_extra_font(const std::string& font_file);
const std::string& get_primary_font_family();
// Under the UI lock: a document loaded from an RML file, null when it cannot
// be loaded; a new empty document (null while there is no UI state). A
// context open on the calling thread is closed meanwhile and open again
// afterwards.
uiengine::ElementDocument* load_document(const std::filesystem::path& path);
uiengine::ElementDocument* create_empty_document();
uiengine::ElementDocument* load_document_locked(const UiLock& lock, const std::filesystem::path& path);
uiengine::ElementDocument* create_empty_document_locked(const UiLock& lock);

// --- Services ------------------------------------------------------------------
// An error box titled with the program name, and "[ERROR] <text>" on
// standard output.
void message_box(const char* text);
void open_quit_game_prompt();
void open_quit_game_prompt_locked(const UiLock& lock);
// The window's size in pixels; 0 x 0 without a window.
void get_window_size(int& width, int& height);
bool get_cursor_visible();
void set_cursor_visible(bool visible);
void queue_image_from_bytes_file(const std::string& name, const std::vector<char>& bytes);
void queue_image_from_bytes_rgba32(const std::string& name, const std::vector<char>& pixels, unsigned width,
                                   unsigned height);
void release_image(const std::string& name);

// --- Active input ----------------------------------------------------------------
// Whether a game controller is the UI's active input (any thread).
bool get_cont_active();
void set_cont_active(bool active);
// The mouse becomes the active input at once (any thread; a context open on
// the calling thread is closed meanwhile and open again after).
void activate_mouse();

// --- Queues ------------------------------------------------------------------------
// A copy of the event for the next draw hook (any thread, never blocks).
void queue_event(const SDL_Event& event);
bool try_deque_event(SDL_Event& event);

namespace detail {
// Replaces the steady clock of the runtime installed (null restores it).
void set_steady_clock(SteadyClock clock);
std::int64_t steady_now_ns();
// The engine context's documents, one line per element (the engine's tree
// dump), each document labelled "ctx=<context id>" and each element of a
// context's tree annotated with its type name and enabled style names.
// Under the UI lock, with a UI state.
std::string dump_ui_tree();
} // namespace detail

} // namespace tolvakui
