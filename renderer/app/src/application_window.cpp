/*
 * Wraps an SDL window, either handed in or created here, and lets a listener see SDL events before
 * the rest of the program. Both setups store the window and listener; sdlCheckFilterInstallation,
 * called later, puts a static filter in front of whichever one was there. That filter asks the
 * listener first and passes unused events to the earlier filter, which is put back on removal or
 * destruction. Full-screen state, refresh rate and last position are cached in the object.
 */
#include "xelu/app/application_window.hpp"

#include <cstdio>

#include <SDL_syswm.h>

namespace XELU {

// Restores the earlier filter only if this object's filter is still the current one; otherwise a
// filter installed later by other code would be lost.
ApplicationWindow::~ApplicationWindow() {
    if (filterInstalled && isCurrentFilter()) {
        SDL_SetEventFilter(previousFilter, previousFilterUserdata);
    }
}

void ApplicationWindow::setup(SDL_Window* window, Listener* newListener, uint32_t threadId) {
    (void)threadId;
    listener = newListener;
    sdlWindow = window;
    filterWindow = window;
    adoptFilterWindow();
}

// If video or the desktop mode is unavailable, it returns before the window and listener are
// stored, and the filter check then has nothing to install.
void ApplicationWindow::setup(const char* title, Listener* newListener) {
    if (SDL_VideoInit(nullptr) != 0) {
        printf("Failed to init SDL2 video: %s\n", SDL_GetError());
        return;
    }

    SDL_DisplayMode displayMode;
    if (SDL_GetDesktopDisplayMode(0, &displayMode) != 0) {
        printf("Failed to get SDL2 desktop display mode: %s\n", SDL_GetError());
        return;
    }

    const int width = 1280;
    const int height = 720;
    // Centres the window on the first display: on a 1920x1080 desktop it starts at x = (1920 -
    // 1280) / 2 = 320 and y = 180.
    SDL_Window* window = SDL_CreateWindow(title, (displayMode.w - width) / 2, (displayMode.h - height) / 2, width,
                                          height, SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);

    // Queried as on other platforms; nothing here needs the native handles.
    SDL_SysWMinfo info;
    // SDL reads the version from the structure before filling it in, so it must be set before the
    // call.
    info.version.major = 2;
    info.version.minor = 30;
    info.version.patch = 0;
    if (window != nullptr) {
        (void)SDL_GetWindowWMInfo(window, &info);
    }

    sdlWindow = window;
    filterWindow = window;
    listener = newListener;
    adoptFilterWindow();
}

void ApplicationWindow::adoptFilterWindow() {
    if (listener != nullptr && listener->usesWindowMessageFilter() && filterWindow == nullptr &&
        SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        // SDL numbers windows from 1, so this finds the first window created if none was supplied.
        filterWindow = SDL_GetWindowFromID(1);
    }
}

void ApplicationWindow::setFullScreen(bool newFullScreen) {
    if (newFullScreen == fullScreen) {
        return;
    }
    SDL_SetWindowFullscreen(sdlWindow, newFullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    fullScreen = newFullScreen;
}

void ApplicationWindow::makeResizable() {}

// Reads the rate of the display the window is on at this moment. On failure the previous value
// stays, and getRefreshRate returns it until a later call succeeds.
void ApplicationWindow::detectRefreshRate() {
    const int displayIndex = SDL_GetWindowDisplayIndex(sdlWindow);
    if (displayIndex < 0) {
        fprintf(stderr, "SDL_GetWindowDisplayIndex failed. Error: %s.\n", SDL_GetError());
        return;
    }
    SDL_DisplayMode displayMode;
    if (SDL_GetCurrentDisplayMode(displayIndex, &displayMode) != 0) {
        fprintf(stderr, "SDL_GetCurrentDisplayMode failed. Error: %s.\n", SDL_GetError());
        return;
    }
    refreshRate = uint32_t(displayMode.refresh_rate);
}

uint32_t ApplicationWindow::getRefreshRate() const { return refreshRate; }

// Compares with the position stored by the previous call, so asking also resets the answer: a
// second call without a move returns false.
bool ApplicationWindow::detectWindowMoved() {
    int x = UnknownPosition;
    int y = UnknownPosition;
    SDL_GetWindowPosition(sdlWindow, &x, &y);
    if (x == lastWindowX && y == lastWindowY) {
        return false;
    }
    lastWindowX = x;
    lastWindowY = y;
    return true;
}

// The userdata must match too, because every ApplicationWindow installs the same static function.
bool ApplicationWindow::isCurrentFilter() const {
    SDL_EventFilter current = nullptr;
    void* currentUserdata = nullptr;
    return SDL_GetEventFilter(&current, &currentUserdata) == SDL_TRUE &&
           current == &ApplicationWindow::sdlEventFilter && currentUserdata == this;
}

void ApplicationWindow::sdlCheckFilterInstallation() {
    if (filterInstalled || filterWindow == nullptr || listener == nullptr || !listener->usesWindowMessageFilter()) {
        return;
    }
    // The earlier filter must be read before it is replaced. SDL returns false when there is none,
    // and the null then ends the chain in sdlEventFilter.
    if (SDL_GetEventFilter(&previousFilter, &previousFilterUserdata) != SDL_TRUE) {
        previousFilter = nullptr;
        previousFilterUserdata = nullptr;
    }
    SDL_SetEventFilter(&ApplicationWindow::sdlEventFilter, this);
    filterInstalled = true;
}

void ApplicationWindow::sdlRemoveFilter() {
    if (!filterInstalled) {
        return;
    }
    if (isCurrentFilter()) {
        SDL_SetEventFilter(previousFilter, previousFilterUserdata);
    }
    // With the flag cleared, the next sdlCheckFilterInstallation may install the filter again.
    filterInstalled = false;
    previousFilter = nullptr;
    previousFilterUserdata = nullptr;
}

// SDL drops an event when its filter returns 0 and queues it when it returns 1.
int ApplicationWindow::sdlEventFilter(void* userdata, SDL_Event* event) {
    ApplicationWindow* window = static_cast<ApplicationWindow*>(userdata);
    if (window->listener->sdlEventFilter(event)) {
        return 0;
    }
    if (window->previousFilter != nullptr) {
        return window->previousFilter(window->previousFilterUserdata, event);
    }
    return 1;
}

} // namespace XELU
