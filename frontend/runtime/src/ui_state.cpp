/*
 * Runs the UI's life around one runtime object, which holds the UI state, the action queue, the
 * fonts and the window. init_ui builds the state and the screens, draw_ui then takes each frame
 * through events, focus, one queued action, context updates, layout and rendering, and deinit_ui
 * takes it all down. Fonts have to be registered before init_ui, since the state's constructor
 * loads them and throws without a primary one. The show, hide and query functions share the list
 * of shown contexts under the UI lock: the _locked forms take the lock as a token from a caller
 * that holds it, and their plain counterparts take it themselves.
 */
#include "tolvakui/runtime/ui_state.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <locale>
#include <stdexcept>

#include "jorvo/errors/error_handling.hpp"
#include "kavrun/session.hpp"
#include "libtolvak/vavure.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakui/widgets/base_rcss.hpp"
#include "tolvakui/widgets/ui_color_hack.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/widgets/ui_rml_elements.hpp"
#include "tolvakui/runtime/file_browser.hpp"
#include "tolvakui/runtime/program.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/runtime/ui_queues.hpp"
#include "tolvakui/runtime/ui_screens.hpp"
#include "ui_state_internal.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/file_interface.hpp"
#include "uiengine/font.hpp"
#include "uiengine/system_interface.hpp"

namespace tolvakui {

// --- The runtime ------------------------------------------------------------

UiRuntime::UiRuntime() : input_record(std::make_unique<detail::InputRecord>()) {}

namespace {

// Not owned. Null means that ui_runtime answers with its own static runtime.
std::atomic<UiRuntime*> installed_runtime{nullptr};

} // namespace

// A runtime that ends while installed (the program's, at the program's end)
// leaves the UI's own one in its place rather than a dangling one.
UiRuntime::~UiRuntime() {
    UiRuntime* self = this;
    // Clears the pointer only if it still names this runtime, so one that was never installed, or
    // has since been replaced, ends without uninstalling another. The exchange writes to its first
    // argument when it fails, hence the local copy of this.
    installed_runtime.compare_exchange_strong(self, nullptr);
}

namespace {

// Reports a misuse the way message_box does and goes on.
void report(const char* text) { message_box(text); }

} // namespace

UiRuntime& ui_runtime() {
    detail::serve_widgets();
    // Built at the first call even when another runtime is installed, so it is there to fall back
    // on.
    static UiRuntime own;
    UiRuntime* runtime = installed_runtime.load(std::memory_order_acquire);
    return runtime != nullptr ? *runtime : own;
}

// Only switches the pointer: a UI state, fonts or queued actions in the previous runtime stay
// there and are not seen through the new one. The caller keeps ownership. Null goes back to the
// UI's own runtime.
void install_ui_runtime(UiRuntime* runtime) {
    detail::serve_widgets();
    installed_runtime.store(runtime, std::memory_order_release);
}

namespace detail {

void set_steady_clock(SteadyClock clock) { ui_runtime().steady_clock.store(clock); }

std::int64_t steady_now_ns() {
    // Loaded once into a local, so that a clock taken away between the test and the call cannot
    // leave a null to call. Setting a null clock brings back the standard one below.
    if (SteadyClock clock = ui_runtime().steady_clock.load()) {
        return clock();
    }
    // The standard steady clock has no fixed starting point, so only differences between two
    // readings mean anything.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The top shown context that captures the mouse, searching from the top;
// none when there is none. Under the UI lock.
const ShownContext* top_mouse_capturing_context() {
    std::vector<ShownContext>& shown = ui_runtime().ui_state->shown_contexts;
    for (auto entry = shown.rbegin(); entry != shown.rend(); ++entry) {
        if (entry->first.captures_mouse()) {
            // Points into the vector, so it holds only until a context is shown or hidden.
            // hide_context_locked therefore copies the id out before it erases, and searches again
            // afterwards.
            return &*entry;
        }
    }
    return nullptr;
}

} // namespace detail

} // namespace tolvakui

// --- The state --------------------------------------------------------------

UIState::UIState(SDL_Window* window, std::unique_ptr<tolvakui::UiRenderBackend> backend) {
    using namespace tolvakui;
    system_interface = std::make_unique<file::Utf8SystemInterface<SystemInterface_SDL>>();
    system_interface->SetWindow(window);
    // A null backend is accepted: the platform below then carries a null render interface.
    render_interface = std::move(backend);
    // What the UI's context asks the program for; the context ends before
    // them (see the destructor).
    const uiengine::Platform platform{
        .system = system_interface.get(),
        .files = &file_interface,
        .render = render_interface != nullptr ? render_interface->get_rml_interface() : nullptr,
        .event_listeners = &event_listener_instancer,
    };
    try {
        register_custom_elements();
        apply_color_hack();
        int width = 0;
        int height = 0;
        // Without a window the context starts at 0 x 0; draw_ui gives it the target's size later.
        if (window != nullptr) {
            SDL_GetWindowSizeInPixels(window, &width, &height);
        }
        context = std::make_unique<uiengine::Context>("main", uiengine::Vector2i{width, height}, platform);
        uiengine::FontDatabase::LoadFontFace(file::get_asset_path("NotoEmoji-Regular.ttf").string(), true);
        uiengine::FontDatabase::LoadFontFace(file::get_asset_path("promptfont/promptfont.ttf").string(), false);
        const UiRuntime& runtime = ui_runtime();
        if (runtime.primary_font.empty()) {
            throw std::runtime_error("No primary font was registered with tolvakui::register_primary_font");
        }
        uiengine::FontDatabase::LoadFontFace(file::get_asset_path(runtime.primary_font.c_str()).string(), false);
        for (const std::string& font : runtime.extra_fonts) {
            uiengine::FontDatabase::LoadFontFace(file::get_asset_path(font.c_str()).string(), false);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // ended here, while the services it took are still alive. The loaded fonts belong to the
        // font database and not to this object, so they are cleared as well before the error goes
        // on.
        context.reset();
        uiengine::FontDatabase::Clear();
        throw;
    }
}

// The context ends before the services it took.
UIState::~UIState() { context.reset(); }

namespace tolvakui {

namespace {

// The steps of the shown-context operations, each under the UI lock held
// by its caller, with a UI state: the operations and the draw hook share
// them instead of taking the lock again.

bool is_shown_locked(const UIState& state, ContextId context) {
    for (const ShownContext& entry : state.shown_contexts) {
        if (entry.first == context) {
            return true;
        }
    }
    return false;
}

// Whether a shown context answers yes, asked in show order.
bool any_shown_locked(UIState& state, bool (ContextId::*captures)()) {
    for (ShownContext& entry : state.shown_contexts) {
        // The question is passed as a pointer to member, so one loop serves both captures_input
        // and captures_mouse.
        if ((entry.first.*captures)()) {
            return true;
        }
    }
    return false;
}

void show_locked(UIState& state, ContextId context) {
    if (is_shown_locked(state, context)) {
        // The report does not stop the call: the context gets a second entry in the list, and
        // hide_context_locked later removes both at once.
        report("Attemped to show the same context twice");
    }
    uiengine::ElementDocument* document = context.get_document();
    // The end of the list is the top. The document is kept beside the id, so that hiding
    // everything and the topmost test can reach it directly.
    state.shown_contexts.emplace_back(context, document);
    const bool captures_input = context.captures_input();
    document->PullToFront();
    // A context that does not capture input is shown without taking the focus from the one that
    // has it.
    document->Show(uiengine::ModalFlag::None, captures_input ? uiengine::FocusFlag::Auto : uiengine::FocusFlag::None);
    // The autofocus element gets the focus only while the mouse is not the active input; with the
    // mouse active, the focus stays as Show left it.
    if (!state.mouse_active && captures_input) {
        if (Element* autofocus = context.get_autofocus_element()) {
            autofocus->focus();
        }
    }
}

void hide_all_locked(UIState& state) {
    // Asked before the list is cleared, because an empty list would answer no and the held inputs
    // would not be suppressed.
    if (any_shown_locked(state, &ContextId::captures_input)) {
        tolvakinput::suppress_held_game_inputs();
    }
    for (const ShownContext& entry : state.shown_contexts) {
        entry.second->Hide();
    }
    state.shown_contexts.clear();
}

// Whether a shown context answers yes; false without a UI state.
bool any_shown_context(const UiLock&, bool (ContextId::*captures)()) {
    UiRuntime& runtime = ui_runtime();
    return runtime.ui_state != nullptr && any_shown_locked(*runtime.ui_state, captures);
}

} // namespace

// --- Hooks ----------------------------------------------------------------------

void init_ui(SDL_Window* window, std::unique_ptr<UiRenderBackend> backend) {
    // Sets the classic locale for the whole program, so that numbers are read and written with a
    // point as the decimal mark whatever the user's settings. Streams made earlier keep the locale
    // they had.
    std::locale::global(std::locale::classic());
    UiRuntime& runtime = ui_runtime();
    // Built before the runtime is changed: if the constructor throws, for instance because no
    // primary font is registered, the runtime keeps its previous window and state.
    auto state = std::make_unique<UIState>(window, std::move(backend));
    UiLock lock;
    runtime.window = window;
    runtime.ui_state = std::move(state);
    // Zero makes the first draw_ui with a real target see a change of size and set the context's
    // dimensions.
    runtime.last_width = 0;
    runtime.last_height = 0;
    init_styling(file::get_asset_path("tolvak.rcss"));
    UiScreens& screens = ui_screens();
    screens.build_home(lock);
    init_prompt_context_locked(lock);
    screens.build_menus(lock);
    // Set last, so that the screens' builders still run with the flag down on a first start, and a
    // builder that throws does not leave the UI marked as built.
    runtime.ui_built = true;
}

bool is_ui_built() { return ui_runtime().ui_built; }

float dp_ratio(int width, int height) {
    // The UI is laid out for 1920 x 1080 dp and scales with the height; in
    // a short, wide window it keeps half its size where the width has room
    // for that, so that its text stays readable.
    constexpr float design_width = 1920.0f;
    constexpr float design_height = 1080.0f;
    constexpr float smallest_short_window_ratio = 0.5f;
    const float by_height = static_cast<float>(height) / design_height;
    const float by_width = static_cast<float>(width) / design_width;
    // At 1280 x 360 the height gives 0.33 and the width 0.67, which is cut to 0.5, so the result
    // is 0.5. At 640 x 360 both give 0.33, and that is the result: the width has no room for more.
    // At 1920 x 1080 the height gives 1.0 and wins. The cut applies to the width alone, so a tall
    // window still scales past 0.5.
    return std::max(by_height, std::min(by_width, smallest_short_window_ratio));
}

void draw_ui(UiRenderTarget* target) {
    detail::apply_background_input_mode();
    UiRuntime& runtime = ui_runtime();
    // Held across the frame: the queued action gets it as its token; the
    // updates and the elements' handlers run under it and stand on it.
    UiLock lock;
    if (runtime.ui_state == nullptr) {
        return;
    }
    const ContextId home = ui_screens().home_context();
    // The home screen comes up when no game is active and no shown context captures input;
    // contexts that are shown without capturing do not hold it back. An id without a slot means
    // that there is no home to show.
    if (home.slot_id != no_slot_id && !any_shown_locked(*runtime.ui_state, &ContextId::captures_input) &&
        !kavrun::is_game_active()) {
        show_locked(*runtime.ui_state, home);
    }
    detail::process_queued_events(lock);
    detail::send_due_repeat();
    detail::update_active_input_and_focus();
    file::update_file_dialog_locked(lock);
    std::function<void(const UiLock&)> action;
    // At most one action runs per frame, so three queued actions take three frames. It runs before
    // the updates, so what it shows or hides already counts in this frame.
    if (runtime.ui_action_queue.try_dequeue(action)) {
        action(lock);
    }

    // The action may have ended the UI (a test's hook) or hidden everything.
    UIState* state = runtime.ui_state.get();
    // Returns before the target is started, so a frame with nothing shown leaves the target
    // untouched.
    if (state == nullptr || state->shown_contexts.empty()) {
        return;
    }
    if (is_shown_locked(*state, ui_screens().home_context())) {
        ui_screens().update_home();
    }
    // Showing or hiding from an update changes the list: walk a copy.
    const std::vector<ShownContext> shown = state->shown_contexts;
    // With the copy, a context hidden by an earlier update still gets its own update in this
    // frame, while one that has just been shown waits for the next.
    for (const ShownContext& entry : shown) {
        ContextId id = entry.first;
        // The updates run with their own context open, and it is closed again before the next
        // entry opens its own.
        id.open();
        id.process_updates();
        id.close();
    }
    // Without a target the layout is still brought up to date; only the drawing is left out, and
    // the density ratio and dimensions stay as they were.
    if (target == nullptr) {
        state->context->Update();
        return;
    }
    const int width = target->get_width();
    const int height = target->get_height();
    // Set before Update, so that the layout of this frame already uses the new scale.
    state->context->SetDensityIndependentPixelRatio(dp_ratio(width, height));
    target->start(width, height);
    // The target's size decides, not the window's. Remembering it spares the context a
    // SetDimensions call in frames where nothing changed.
    if (width != runtime.last_width || height != runtime.last_height) {
        state->context->SetDimensions({width, height});
        runtime.last_width = width;
        runtime.last_height = height;
    }
    state->context->Update();
    state->context->Render();
    target->end();
}

void draw_ui_topmost(UiRenderTarget* target) {
    UiLock lock;
    UIState* state = ui_runtime().ui_state.get();
    if (state == nullptr || target == nullptr) {
        return;
    }
    // Asked before the target is started, so that a frame without a topmost document does not
    // touch it. Nothing is updated here: the drawing relies on the Update that draw_ui made.
    const bool any = std::any_of(state->shown_contexts.begin(), state->shown_contexts.end(),
                                 [](const ShownContext& entry) { return entry.second->IsTopmost(); });
    if (!any) {
        return;
    }
    target->start(target->get_width(), target->get_height());
    state->context->RenderTopmost();
    target->end();
}

void deinit_ui() {
    UiRuntime& runtime = ui_runtime();
    // Lowered first, so that is_ui_built already answers no while the parts below are taken down.
    runtime.ui_built = false;
    file::shutdown_file_dialog();
    std::function<void(const UiLock&)> action;
    // Waiting actions are dropped without being run. Each is emptied at once, so that whatever it
    // captured is destroyed here, before the UI state goes and before this function takes the
    // lock.
    while (runtime.ui_action_queue.try_dequeue(action)) {
        action = nullptr;
    }
    UiLock lock;
    // The order matters: the contexts go while the engine's context still exists, that context
    // ends before the fonts and the renderer it draws with, and the state that owns the services
    // goes last. A second call finds no state and skips all of it.
    if (runtime.ui_state != nullptr) {
        destroy_all_contexts_locked(lock);
        ui_screens().forget_menus();
        runtime.ui_state->context.reset();
        uiengine::FontDatabase::Clear();
        if (runtime.ui_state->render_interface != nullptr) {
            runtime.ui_state->render_interface->reset();
        }
        runtime.ui_state.reset();
        // From here on get_window_size answers 0 x 0.
        runtime.window = nullptr;
    }
}

// --- Shown contexts ------------------------------------------------------------------

void show_context(ContextId context, std::string_view) {
    // Declared before the lock and therefore ended after it: the lock is already released when the
    // caller's context is restored. The other plain forms with this guard keep the same order.
    CallerContextClosed caller;
    UiLock lock;
    show_context_locked(lock, context);
}

void hide_context(ContextId context) {
    // Closed across the whole: the focus given back below reaches the
    // elements' handlers, which open their own contexts.
    CallerContextClosed caller;
    UiLock lock;
    hide_context_locked(lock, context);
}

void hide_context_locked(const UiLock&, ContextId context) {
    UiRuntime& runtime = ui_runtime();
    if (runtime.ui_state == nullptr) {
        return;
    }
    // The id is copied, since the erase below moves or destroys the entry that the pointer refers
    // to.
    ContextId noted_top{};
    if (const ShownContext* top = detail::top_mouse_capturing_context()) {
        noted_top = top->first;
    }
    if (context.captures_input()) {
        tolvakinput::suppress_held_game_inputs();
    }
    // Removes every entry of this context, so one that was shown twice is gone after a single
    // call.
    const auto removed = std::erase_if(runtime.ui_state->shown_contexts,
                                       [&](const ShownContext& entry) { return entry.first == context; });
    if (removed == 0) {
        report("Attemped to hide a context that isn't shown");
    }
    context.get_document()->Hide();
    // The focus moves only when the hidden context was the top one capturing the mouse. With A
    // below B, both capturing, hiding B hands the focus to A, while hiding A leaves it with B.
    if (!(context == noted_top) || noted_top.slot_id == no_slot_id) {
        return;
    }
    // The next mouse-capturing context gets its focus back.
    const ShownContext* top = detail::top_mouse_capturing_context();
    if (top == nullptr || top->first.slot_id == no_slot_id) {
        return;
    }
    ContextId next = top->first;
    Element* element = next.get_last_focused_element();
    // The element focused last may have stopped being focusable since then; the context's
    // autofocus element takes its place, and if there is none either, the focus is left alone.
    if (element == nullptr || element->is_focusable() != 1) {
        element = next.get_autofocus_element();
    }
    if (element != nullptr) {
        element->focus();
    }
}

void hide_all_contexts() {
    CallerContextClosed caller;
    UiLock lock;
    hide_all_contexts_locked(lock);
}

bool is_context_shown(ContextId context) {
    CallerContextClosed caller;
    UiLock lock;
    return is_context_shown_locked(lock, context);
}

void show_context_locked(const UiLock&, ContextId context) {
    UiRuntime& runtime = ui_runtime();
    // Without a UI state the call does nothing, and no misuse is reported.
    if (runtime.ui_state != nullptr) {
        show_locked(*runtime.ui_state, context);
    }
}

void hide_all_contexts_locked(const UiLock&) {
    UiRuntime& runtime = ui_runtime();
    if (runtime.ui_state != nullptr) {
        hide_all_locked(*runtime.ui_state);
    }
}

bool is_context_shown_locked(const UiLock&, ContextId context) {
    const UiRuntime& runtime = ui_runtime();
    return runtime.ui_state != nullptr && is_shown_locked(*runtime.ui_state, context);
}

bool is_context_capturing_input() {
    CallerContextClosed caller;
    UiLock lock;
    return is_context_capturing_input_locked(lock);
}

bool is_context_capturing_mouse() {
    CallerContextClosed caller;
    UiLock lock;
    return is_context_capturing_mouse_locked(lock);
}

bool is_any_context_shown() {
    CallerContextClosed caller;
    UiLock lock;
    return is_any_context_shown_locked(lock);
}

bool is_context_capturing_input_locked(const UiLock& lock) {
    return any_shown_context(lock, &ContextId::captures_input);
}

bool is_context_capturing_mouse_locked(const UiLock& lock) {
    return any_shown_context(lock, &ContextId::captures_mouse);
}

// Counts every shown context, including those that capture neither input nor mouse.
bool is_any_context_shown_locked(const UiLock&) {
    const UiRuntime& runtime = ui_runtime();
    return runtime.ui_state != nullptr && !runtime.ui_state->shown_contexts.empty();
}

void start_game(const std::u8string& game_id, const std::string& game_mode_id) {
    UiLock lock;
    start_game_locked(lock, game_id, game_mode_id);
}

void start_game_locked(const UiLock&, const std::u8string& game_id, const std::string& game_mode_id) {
    UiRuntime& runtime = ui_runtime();
    // Checked before anything is hidden, so a request during a running game leaves the shown
    // contexts as they are.
    if (kavrun::is_game_active()) {
        return;
    }
    // The contexts go before the game starts, which also suppresses held inputs if one of them was
    // capturing. Without a UI state the game is started all the same.
    if (runtime.ui_state != nullptr) {
        hide_all_locked(*runtime.ui_state);
    }
    tolvak::start_game(game_id, game_mode_id);
}

// --- Fonts and documents ----------------------------------------------------------------

void register_primary_font(const std::string& font_file, const std::string& family) {
    UiRuntime& runtime = ui_runtime();
    // Read by the UI state's constructor, so a file registered after init_ui is not loaded until
    // the UI is built again. The family name is only stored here and handed out by
    // get_primary_font_family.
    runtime.primary_font = font_file;
    runtime.primary_font_family = family;
}

void register_extra_font(const std::string& font_file) { ui_runtime().extra_fonts.push_back(font_file); }

// The reference is to the runtime's own string, so a later registration changes what the caller
// sees through it.
const std::string& get_primary_font_family() { return ui_runtime().primary_font_family; }

uiengine::ElementDocument* load_document(const std::filesystem::path& path) {
    CallerContextClosed caller;
    UiLock lock;
    return load_document_locked(lock, path);
}

uiengine::ElementDocument* create_empty_document() {
    CallerContextClosed caller;
    UiLock lock;
    return create_empty_document_locked(lock);
}

uiengine::ElementDocument* load_document_locked(const UiLock&, const std::filesystem::path& path) {
    const UiRuntime& runtime = ui_runtime();
    // Goes through UTF-8 because a path's native text differs between platforms and is wide on
    // Windows. The bytes are then copied one by one from char8_t to the char string that
    // LoadDocument takes.
    const std::u8string text = path.u8string();
    return runtime.ui_state->context->LoadDocument(std::string(text.begin(), text.end()));
}

uiengine::ElementDocument* create_empty_document_locked(const UiLock&) {
    const UiRuntime& runtime = ui_runtime();
    // Before init_ui and after deinit_ui the answer is null, which callers have to expect.
    if (runtime.ui_state == nullptr) {
        return nullptr;
    }
    return runtime.ui_state->context->CreateDocument("body");
}

// --- Services --------------------------------------------------------------------------

void message_box(const char* text) {
    std::string title;
    try {
        title = programconfig::get_program_name();
    } catch (const std::runtime_error&) {
        // The box still shows the text without a name.
    }
    // The box has no parent window, so it can also be shown before one exists. It blocks until it
    // is dismissed, and only then is the line printed; a report from the show and hide steps keeps
    // the UI lock held for that time.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text, nullptr);
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout);
}

namespace {
// Shared by both forms of the prompt, so that their wording stays the same.
constexpr const char* quit_header = "Are you sure you want to quit?";
constexpr const char* quit_text = "Any progress since your last save will be lost.";
} // namespace

void open_quit_game_prompt() {
    open_choice_prompt(
        quit_header, quit_text, "Quit", "Cancel", [] { kavrun::quit(); }, [] {}, destructive_confirm_style,
        destructive_cancel_style, true);
}

void open_quit_game_prompt_locked(const UiLock& lock) {
    open_choice_prompt_locked(
        lock, quit_header, quit_text, "Quit", "Cancel", [] { kavrun::quit(); }, [] {}, destructive_confirm_style,
        destructive_cancel_style, true);
}

void get_window_size(int& width, int& height) {
    // Zeroed first, so that the caller gets 0 x 0 and not its old values when there is no window.
    width = 0;
    height = 0;
    if (SDL_Window* window = ui_runtime().window) {
        SDL_GetWindowSizeInPixels(window, &width, &height);
    }
}

// The flag is read and written without the UI lock.
bool get_cursor_visible() { return ui_runtime().cursor_enabled.load(); }

void set_cursor_visible(bool visible) { ui_runtime().cursor_enabled.exchange(visible); }

// The state's render interface does not change while the state lives.
void queue_image_from_bytes_file(const std::string& name, const std::vector<char>& bytes) {
    const UiRuntime& runtime = ui_runtime();
    // Without a UI state or a render backend the image is dropped silently, and the caller is not
    // told.
    if (runtime.ui_state != nullptr && runtime.ui_state->render_interface != nullptr) {
        runtime.ui_state->render_interface->queue_image_from_bytes_file(name, bytes);
    }
}

void queue_image_from_bytes_rgba32(const std::string& name, const std::vector<char>& pixels, unsigned width,
                                   unsigned height) {
    const UiRuntime& runtime = ui_runtime();
    if (runtime.ui_state != nullptr && runtime.ui_state->render_interface != nullptr) {
        runtime.ui_state->render_interface->queue_image_from_bytes_rgba32(name, pixels, width, height);
    }
}

// The UI state's context is the one that draws images by name.
void release_image(const std::string& name) {
    const UiRuntime& runtime = ui_runtime();
    // The context is tested apart from the state because deinit_ui ends it first, while the state
    // is still in place; a release that comes in between does nothing.
    if (runtime.ui_state != nullptr && runtime.ui_state->context != nullptr) {
        runtime.ui_state->context->ReleaseTexture(name);
    }
}

} // namespace tolvakui
