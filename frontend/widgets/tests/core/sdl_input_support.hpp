// Helpers of the SDL input tests: SDL's event queue, a context holding one
// laid-out document, and listeners that write what they hear into a log.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tolvakui/widgets/RmlUi_Platform_SDL.hpp"
#include "uiengine/context.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/style_sheet.hpp"

namespace tolvakui::test {

// SDL with its event queue (and the dummy video driver the test's
// environment chooses).
class SdlEvents {
public:
    SdlEvents() { initialised_ = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }
    ~SdlEvents() {
        if (initialised_) {
            SDL_Quit();
        }
    }
    bool ok() const { return initialised_; }

private:
    bool initialised_ = false;
};

// One document in a context made with `platform`, laid out from a sheet
// and markup.
struct Page {
    uiengine::Context context;
    uiengine::ElementDocument* document = nullptr;

    Page(const std::string& sheet, const std::string& markup, const uiengine::Platform& platform = {})
            : context("page", {400, 300}, platform) {
        document = context.CreateDocument();
        document->SetStyleSheetContainer(
            uiengine::Factory::InstanceStyleSheetStream(uiengine::StreamMemory(sheet, "test.rcss")));
        document->SetInnerRML(markup);
        context.Update();
    }
    uiengine::Element* operator[](const std::string& id) const { return document->GetElementById(id); }

    // Pushes the event onto SDL's queue, takes it off again and hands it
    // to the handler, as the UI thread does; the handler's answer.
    bool Send(SDL_Event event) {
        EXPECT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        SDL_Event taken{};
        while (SDL_WaitEventTimeout(&taken, 2000)) {
            if (taken.type == event.type) {
                return RmlSDL::InputEventHandler(&context, taken);
            }
        }
        ADD_FAILURE() << "the event did not come back from SDL's queue";
        return true;
    }
    bool Move(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        return Send(e);
    }
    bool Button(bool down, int button = SDL_BUTTON_LEFT) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = static_cast<Uint8>(button);
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        return Send(e);
    }
    bool Click(int x, int y) {
        Move(x, y);
        Button(true);
        return Button(false);
    }
    bool Wheel(int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = y;
        return Send(e);
    }
    // `modifiers`: the SDL modifiers the event carries (held when the key
    // went down).
    bool Key(SDL_Keycode key, bool down = true, Uint16 modifiers = KMOD_NONE) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = key;
        e.key.keysym.mod = modifiers;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        return Send(e);
    }
    bool Text(const std::string& text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        text.copy(e.text.text, sizeof(e.text.text) - 1);
        return Send(e);
    }
};

// One event as a listener heard it.
struct Heard {
    std::string event, phase, target, current, parameters;
    bool operator==(const Heard&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Heard& h) {
    return out << "{" << h.event << " " << h.phase << " " << h.target << " " << h.current << " [" << h.parameters
               << "]}";
}

inline std::string PhaseName(uiengine::EventPhase phase) {
    switch (phase) {
    case uiengine::EventPhase::Capture: return "capture";
    case uiengine::EventPhase::Target: return "target";
    case uiengine::EventPhase::Bubble: return "bubble";
    default: return "none";
    }
}

inline std::string ElementName(const uiengine::Element* e) {
    return !e ? "-" : !e->GetId().empty() ? e->GetId() : e->GetTagName();
}

// Writes what it hears, with the parameters named in `shown`, into a
// shared log; may stop the propagation of one event type.
class Recorder : public uiengine::EventListener {
public:
    Recorder(std::vector<Heard>& log, std::vector<std::string> shown = {"mouse_x", "mouse_y", "button"})
            : log_(log), shown_(std::move(shown)) {}
    std::string stop_type;
    std::string stop_at; // only at this element (empty: any)

    void ProcessEvent(uiengine::Event& event) override {
        std::string parameters;
        for (const std::string& name : shown_) {
            if (const uiengine::Variant* v = event.GetParameter(name)) {
                parameters += (parameters.empty() ? "" : " ") + name + "=" + v->Get<std::string>("?");
            }
        }
        log_.push_back({event.GetType(), PhaseName(event.GetPhase()), ElementName(event.GetTargetElement()),
                        ElementName(event.GetCurrentElement()), parameters});
        if (event.GetType() == stop_type && (stop_at.empty() || stop_at == ElementName(event.GetCurrentElement()))) {
            event.StopPropagation();
        }
    }

private:
    std::vector<Heard>& log_;
    std::vector<std::string> shown_;
};

} // namespace tolvakui::test
