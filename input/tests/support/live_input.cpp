/*
 * Supplies the live surroundings that input tests run in: an SDL session, a UI that records what
 * it is told, a game session and clocks set by hand, and virtual controllers. The fakes are
 * installed as plain function entries without a user pointer, so their state sits in variables at
 * file scope that outlive a single test. LiveInputTest ties the parts together: it starts SDL,
 * drains leftover input and empties the recorder before a test, then clears controllers and player
 * state before SDL stops.
 */
#include "tolvakinput_test/live_input.hpp"

#include <stdexcept>

#include "kavrun/session.hpp"
#include "tolvakinput/binding.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/input_settings.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/ui_services.hpp"
#include "input_internal.hpp"

namespace tolvakinput::testing {

SdlSession::SdlSession() {
    // A driver already chosen in the environment is kept. Otherwise the dummy driver lets the
    // tests run on a machine without a display.
    if (SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    // Has to be set before SDL_Init, which starts the joystick drivers.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0) {
        throw std::runtime_error(std::string{"SDL_Init: "} + SDL_GetError());
    }
}

SdlSession::~SdlSession() {
    // Controller states are cleared while SDL is still running, before SDL_Quit ends the joystick
    // subsystem.
    clear_controller_states();
    SDL_Quit();
}

namespace {
// The one living recorder, or null. It is not owned; the recorder's constructor and destructor set
// and clear it.
RecordingUi* current_ui = nullptr;
} // namespace

// The record's entries: plain functions that reach the current recorder.
struct RecordingUiAccess {
    // Needs a living recorder: the pointer is not checked. The entries are installed only after it
    // is set, which keeps this true.
    static RecordingUi& ui() { return *current_ui; }
    static void queue_event(const SDL_Event& event) {
        std::lock_guard lock(ui().mutex_);
        ui().events_.push_back(event);
    }
    static void drop_files(const std::vector<std::filesystem::path>& paths) {
        std::lock_guard lock(ui().mutex_);
        ui().drops_.push_back(paths);
    }
    // Turns each notice into a fixed text in the call list. Tests compare these strings, so
    // changing one here changes what they must look for.
    static void notify(InputNotice notice) {
        switch (notice) {
        case InputNotice::QuitRequested: ui().record("quit_requested"); break;
        case InputNotice::FullscreenToggleRequested: ui().record("fullscreen_toggle_requested"); break;
        case InputNotice::LightingMenuToggleRequested: ui().record("lighting_menu_toggle_requested"); break;
        case InputNotice::ModernLightingToggleRequested: ui().record("modern_lighting_toggle_requested"); break;
        case InputNotice::GameStarted: ui().record("game_started"); break;
        case InputNotice::PlayerAssignmentFinished: ui().record("player_assignment_finished"); break;
        }
    }
    // The lambdas capture nothing and find the recorder at call time. The flags are read afresh on
    // each call, so a test can change one between two reads.
    static void install() {
        UiServices services;
        services.queue_event = queue_event;
        services.drop_files = drop_files;
        services.notify = notify;
        services.is_ui_built = [] { return ui().ui_built.load(); };
        services.is_context_capturing_input = [] { return ui().capturing_input.load(); };
        services.is_context_capturing_mouse = [] { return ui().capturing_mouse.load(); };
        services.get_cursor_visible = [] { return ui().cursor_visible.load(); };
        set_ui_services(services);
        set_input_settings(RecordingUi::settings());
    }
};

RecordingUi::RecordingUi() {
    // Checked before anything is installed, so a refused second recorder leaves the first one
    // working.
    if (current_ui != nullptr) {
        throw std::logic_error("one RecordingUi at a time");
    }
    current_ui = this;
    RecordingUiAccess::install();
}

RecordingUi::~RecordingUi() {
    // The entries are removed before the pointer becomes null; in the other order a call in
    // between would go through a null pointer.
    set_ui_services(UiServices{});
    set_input_settings(InputSettings{});
    current_ui = nullptr;
}

InputSettings RecordingUi::settings() {
    InputSettings settings;
    settings.has_rumble_strength_option = true;
    return settings;
}

void RecordingUi::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<SDL_Event> RecordingUi::events() const {
    // Returns a copy made under the lock, so the caller can go through it while further events are
    // being recorded.
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<SDL_Event> RecordingUi::events_of(Uint32 type) const {
    std::vector<SDL_Event> matching;
    // The lock is taken inside events() and is already released here, so the filtering runs on a
    // private copy.
    for (const SDL_Event& event : events()) {
        if (event.type == type) {
            matching.push_back(event);
        }
    }
    return matching;
}

void RecordingUi::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::vector<std::string> RecordingUi::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int RecordingUi::count(const std::string& call) const {
    int n = 0;
    for (const std::string& made : calls()) {
        n += made == call ? 1 : 0;
    }
    return n;
}

void RecordingUi::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<std::vector<std::filesystem::path>> RecordingUi::drops() const {
    std::lock_guard lock(mutex_);
    return drops_;
}

void RecordingUi::clear_drops() {
    std::lock_guard lock(mutex_);
    drops_.clear();
}

namespace {
// Shared by the whole process. quit_count only goes up, so a test should compare it with the value
// it had before, not with zero.
std::atomic<bool> game_started{false};
std::atomic<int> quit_count{0};
std::stop_source session_stop;

// The times persist from one FakeClocks to the next: constructing a new one does not set them
// back, so a test that needs a certain time must set it.
std::atomic<std::int64_t> fake_steady_ms{1};
std::atomic<std::uint64_t> fake_ticks_ms{1};
std::atomic<std::int64_t> fake_since_start_ns{1};
} // namespace

void FakeSession::install() {
    kavrun::session::callbacks_t callbacks;
    callbacks.quit = [] { quit_count.fetch_add(1); };
    callbacks.is_game_started = [] { return game_started.load(); };
    // Started and active both read the same flag, so a test cannot set them apart.
    callbacks.is_game_active = [] { return game_started.load(); };
    callbacks.shutdown_token = [] { return session_stop.get_token(); };
    callbacks.run_thread_function = [](std::uint8_t*, std::uint64_t, std::uint64_t, std::uint64_t) {};
    kavrun::session::set_callbacks(callbacks);
}

void FakeSession::set_game_started(bool started) { game_started = started; }

int FakeSession::quits() { return quit_count.load(); }

FakeClocks::FakeClocks() {
    InputClocks clocks;
    clocks.steady_ms = [] { return fake_steady_ms.load(); };
    clocks.sdl_ticks_ms = [] { return fake_ticks_ms.load(); };
    clocks.since_start = [] { return std::chrono::nanoseconds{fake_since_start_ns.load()}; };
    set_input_clocks(clocks);
}

FakeClocks::~FakeClocks() { set_input_clocks(InputClocks{}); }

void FakeClocks::set_steady_ms(std::int64_t ms) { fake_steady_ms = ms; }

void FakeClocks::set_sdl_ticks_ms(std::uint64_t ms) { fake_ticks_ms = ms; }

// Moves only the time since start. The steady clock and SDL's ticks stay where their setters put
// them.
void FakeClocks::advance(std::chrono::nanoseconds step) { fake_since_start_ns.fetch_add(step.count()); }

VirtualController::VirtualController() : VirtualController(Options{}) {}

VirtualController::VirtualController(const Options& options) : options_(options) { attach(); }

VirtualController::~VirtualController() {
    // A test may already have unplugged the controller itself, and detaching twice would use a
    // closed joystick.
    if (attached()) {
        detach();
    }
}

void VirtualController::attach() {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = static_cast<Uint16>(options_.buttons);
    desc.vendor_id = options_.vendor;
    desc.product_id = options_.product;
    desc.name = options_.name;
    // SDL hands this pointer back on every rumble, so the object must stay at the same address
    // while it is attached.
    desc.userdata = this;
    desc.Rumble = options_.rumble ? on_rumble : nullptr;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        throw std::runtime_error(std::string{"SDL_JoystickAttachVirtualEx: "} + SDL_GetError());
    }
    // The virtual axis and button setters take an open joystick, so it is kept open for as long as
    // the controller is attached.
    joystick_ = SDL_JoystickOpen(index);
    if (joystick_ == nullptr) {
        throw std::runtime_error(std::string{"SDL_JoystickOpen: "} + SDL_GetError());
    }
    device_index_ = index;
}

void VirtualController::detach() {
    // Looked up first, because device_index() answers -1 once joystick_ is null, and the detach at
    // the end needs the real index.
    const int index = device_index();
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    device_index_ = -1;
    SDL_JoystickDetachVirtual(index);
}

int VirtualController::device_index() const {
    if (joystick_ == nullptr) {
        return -1;
    }
    // Device indices shift when another controller comes or goes, while the instance id stays the
    // same. The index is therefore searched for on each call: with two pads, removing the one at 0
    // moves the other from 1 to 0.
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == id) {
            return index;
        }
    }
    return -1;
}

SDL_JoystickID VirtualController::instance_id() const {
    return joystick_ == nullptr ? -1 : SDL_JoystickInstanceID(joystick_);
}

void VirtualController::set_axis(int axis, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick_, axis, value); }

void VirtualController::set_button(int button, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, button, down ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualController::set_rumble_result(int result) { rumble_result_ = result; }

std::vector<std::pair<Uint16, Uint16>> VirtualController::rumbles() const {
    std::lock_guard lock(mutex_);
    return rumbles_;
}

void VirtualController::clear_rumbles() {
    std::lock_guard lock(mutex_);
    rumbles_.clear();
}

int SDLCALL VirtualController::on_rumble(void* userdata, Uint16 low, Uint16 high) {
    auto* self = static_cast<VirtualController*>(userdata);
    std::lock_guard lock(self->mutex_);
    // The request is recorded even when the result set by the test reports a failure, so attempts
    // can be counted as well.
    self->rumbles_.emplace_back(low, high);
    return self->rumble_result_.load();
}

namespace {
// Ends a running assignment or binding scan and restores the player settings, so no test starts in
// a mode another one left.
void reset_players_and_scan() {
    playerassignment::stop();
    binding::stop_scanning();
    binding::stop_skipping_events();
    players::set_single_player_mode(true);
    players::set_player_count_range(1, players::max_player_capacity);
}
} // namespace

void LiveInputTest::SetUp() {
    sdl_ = std::make_unique<SdlSession>();
    FakeSession::set_game_started(false);
    reset_players_and_scan();
    // Whatever SDL and earlier tests left behind.
    handle_events();
    float x = 0.0f;
    float y = 0.0f;
    // The values are thrown away; the calls are made to use up mouse movement and wheel steps left
    // from before.
    get_mouse_deltas(&x, &y);
    consume_mouse_wheel_delta();
    // Comes last, because handling the leftover events above can itself record events and calls.
    ui_.clear_events();
    ui_.clear_calls();
}

void LiveInputTest::TearDown() {
    // Controllers the test unplugged are removed in this SDL session, and
    // none outlives it into the next test.
    handle_events();
    clear_controller_states();
    reset_players_and_scan();
    sdl_.reset();
}

void push_event(const SDL_Event& event) {
    // SDL_PushEvent takes a pointer to a non-const event, hence the copy. Only a negative result
    // is an error; 0 means an event filter dropped the event and passes without an exception.
    SDL_Event copy = event;
    if (SDL_PushEvent(&copy) < 0) {
        throw std::runtime_error(std::string{"SDL_PushEvent: "} + SDL_GetError());
    }
}

void pump() { handle_events(); }

} // namespace tolvakinput::testing
