#pragma once

// The SDL window the renderer presents to: adopted from the host or created
// here, with the refresh rate of its display, its last position, full-screen
// switching, and an SDL event filter through which a listener sees every
// event first and may swallow it. No operation destroys the SDL window, not
// even one this wrapper created. Every operation runs on the thread that owns
// the renderer; SDL calls the filter on whichever thread adds an event.

#include <atomic>
#include <cstdint>

#include <SDL.h>

namespace XELU {

class ApplicationWindow {
public:
    class Listener {
    public:
        virtual bool usesWindowMessageFilter() = 0;
        // True when the listener handled the event and SDL must drop it.
        virtual bool sdlEventFilter(SDL_Event* event) = 0;
        virtual ~Listener() = default;
    };

    static constexpr int32_t UnknownPosition = 2147483647;

    SDL_Window* sdlWindow = nullptr;
    Listener* listener = nullptr;
    // Hz of the display that holds the window; 0 when unknown. Detected on
    // the present thread, read on others.
    std::atomic<uint32_t> refreshRate{0};
    bool fullScreen = false;
    int32_t lastWindowX = UnknownPosition;
    int32_t lastWindowY = UnknownPosition;
    // The window the filter and the inspector work with; the filter is only
    // installed while it is set.
    SDL_Window* filterWindow = nullptr;
    SDL_EventFilter previousFilter = nullptr;
    void* previousFilterUserdata = nullptr;
    bool filterInstalled = false;

    ApplicationWindow() = default;
    // Restores the previous filter when this window's is still SDL's.
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    // Adopts a window the host made; the thread id is not used here.
    void setup(SDL_Window* window, Listener* listener, uint32_t threadId);
    // Creates a 1280x720 resizable Vulkan window centred on display 0. SDL
    // failures are printed to standard output and leave the window null.
    void setup(const char* title, Listener* listener);
    void setFullScreen(bool fullScreen);
    void makeResizable();
    void detectRefreshRate();
    uint32_t getRefreshRate() const;
    // True, with the new position stored, when the window moved since the
    // last call (always on the first).
    bool detectWindowMoved();
    // Installs the filter when the listener asks for it and it is not yet
    // installed; cheap otherwise.
    void sdlCheckFilterInstallation();
    // Restores the previous filter, unless another component replaced this
    // window's since.
    void sdlRemoveFilter();
    static int sdlEventFilter(void* userdata, SDL_Event* event);

private:
    void adoptFilterWindow();
    bool isCurrentFilter() const;
};

} // namespace XELU
