// The SDL conversion tables: keycodes, mouse buttons and modifiers, and
// what the handler hands the engine for each kind of SDL event.
#include <gtest/gtest.h>

#include "sdl_input_support.hpp"

namespace tolvakui::test {
namespace {

using namespace uiengine::Input;

TEST(SdlTables, KeycodesMapToTheEngineKeysAndEveryOtherKeyIsUnknown) {
    struct Row {
        SDL_Keycode first;
        int count; // consecutive keycodes
        int key;   // the first one's identifier; the others follow
    };
    // The table of mapped keys, written out: 108 keycodes.
    const Row rows[] = {
        {SDLK_a, 26, 12},           {SDLK_0, 10, 2},           {SDLK_SPACE, 1, 1},        {SDLK_SEMICOLON, 1, 38},
        {SDLK_PLUS, 1, 39},         {SDLK_COMMA, 1, 40},       {SDLK_MINUS, 1, 41},       {SDLK_PERIOD, 1, 42},
        {SDLK_SLASH, 1, 43},        {SDLK_BACKQUOTE, 1, 44},   {SDLK_LEFTBRACKET, 1, 45}, {SDLK_BACKSLASH, 1, 46},
        {SDLK_RIGHTBRACKET, 1, 47}, {SDLK_QUOTEDBL, 1, 48},    {SDLK_KP_0, 1, 51},        {SDLK_KP_1, 9, 52},
        {SDLK_KP_ENTER, 1, 61},     {SDLK_KP_MULTIPLY, 1, 62}, {SDLK_KP_PLUS, 1, 63},     {SDLK_KP_MINUS, 1, 65},
        {SDLK_KP_PERIOD, 1, 66},    {SDLK_KP_DIVIDE, 1, 67},   {SDLK_KP_EQUALS, 1, 68},   {SDLK_BACKSPACE, 1, 69},
        {SDLK_TAB, 1, 70},          {SDLK_CLEAR, 1, 71},       {SDLK_RETURN, 1, 72},      {SDLK_PAUSE, 1, 73},
        {SDLK_CAPSLOCK, 1, 74},     {SDLK_ESCAPE, 1, 81},      {SDLK_PAGEUP, 1, 86},      {SDLK_PAGEDOWN, 1, 87},
        {SDLK_END, 1, 88},          {SDLK_HOME, 1, 89},        {SDLK_LEFT, 1, 90},        {SDLK_UP, 1, 91},
        {SDLK_RIGHT, 1, 92},        {SDLK_DOWN, 1, 93},        {SDLK_INSERT, 1, 98},      {SDLK_DELETE, 1, 99},
        {SDLK_HELP, 1, 100},        {SDLK_F1, 12, 107},        {SDLK_F13, 3, 119},        {SDLK_NUMLOCKCLEAR, 1, 131},
        {SDLK_SCROLLLOCK, 1, 132},  {SDLK_LSHIFT, 1, 138},     {SDLK_RSHIFT, 1, 139},     {SDLK_LCTRL, 1, 140},
        {SDLK_RCTRL, 1, 141},       {SDLK_LALT, 1, 142},       {SDLK_RALT, 1, 143},       {SDLK_LGUI, 1, 175},
        {SDLK_RGUI, 1, 176},
    };
    int mapped = 0;
    for (const Row& row : rows) {
        for (int i = 0; i < row.count; i++) {
            // SDL's letter and digit keycodes are their characters; F1-F12,
            // F13-F15 and the keypad digits run in scancode order (read from
            // the keycode itself: SDL's keymap is empty before its video
            // starts, and this test may run first).
            const SDL_Keycode key =
                row.first < SDLK_SCANCODE_MASK
                    ? row.first + i
                    : SDL_SCANCODE_TO_KEYCODE(static_cast<SDL_Scancode>((row.first & ~SDLK_SCANCODE_MASK) + i));
            EXPECT_EQ(RmlSDL::ConvertKey(key), row.key + i) << SDL_GetKeyName(key);
            mapped++;
        }
    }
    EXPECT_EQ(mapped, 108);
    EXPECT_EQ(RmlSDL::ConvertKey(SDLK_F15), 121);
    for (SDL_Keycode unmapped : {SDLK_EQUALS, SDLK_QUOTE, SDLK_PRINTSCREEN, SDLK_F16, SDLK_F17, SDLK_F24, SDLK_KP_00,
                                 SDLK_AUDIONEXT, SDLK_MENU, SDLK_UNKNOWN, SDLK_EXCLAIM}) {
        EXPECT_EQ(RmlSDL::ConvertKey(unmapped), KI_UNKNOWN) << SDL_GetKeyName(unmapped);
    }
}

TEST(SdlTables, MouseButtonsAndModifiers) {
    const int buttons[][2] = {{SDL_BUTTON_LEFT, 0}, {SDL_BUTTON_MIDDLE, 2}, {SDL_BUTTON_RIGHT, 1},
                              {SDL_BUTTON_X1, 3},   {SDL_BUTTON_X2, 3},     {0, 3}};
    for (const auto& [sdl, engine] : buttons) {
        EXPECT_EQ(RmlSDL::ConvertMouseButton(sdl), engine) << sdl;
    }
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok());
    const struct {
        int sdl;
        int engine;
    } modifiers[] = {
        {KMOD_NONE, 0},
        {KMOD_LCTRL, KM_CTRL},
        {KMOD_RCTRL, KM_CTRL},
        {KMOD_LSHIFT, KM_SHIFT},
        {KMOD_RSHIFT, KM_SHIFT},
        {KMOD_LALT, KM_ALT},
        {KMOD_RALT, KM_ALT},
        {KMOD_CAPS, KM_CAPSLOCK},
        {KMOD_NUM, KM_NUMLOCK},
        {KMOD_LGUI | KMOD_RGUI | KMOD_SCROLL, 0},
        {KMOD_LCTRL | KMOD_RSHIFT | KMOD_LALT | KMOD_CAPS | KMOD_NUM,
         KM_CTRL | KM_SHIFT | KM_ALT | KM_CAPSLOCK | KM_NUMLOCK},
    };
    for (const auto& [sdl_mods, engine] : modifiers) {
        SDL_SetModState(static_cast<SDL_Keymod>(sdl_mods));
        EXPECT_EQ(RmlSDL::GetKeyModifierState(), engine) << sdl_mods;
    }
    SDL_SetModState(KMOD_NONE);
}

// What the handler hands the engine, seen by listeners and the context.
TEST(SdlHandler, EachKindOfEvent) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok());
    Page page(
        R"(body { display: block; width: 400px; height: 300px; } input { display: block; width: 100px; height: 20px; })",
        R"(<input id="field" type="text"/>)");
    std::vector<Heard> log;
    Recorder recorder(log, {"key_identifier", "shift_key", "wheel_delta", "button", "value"});
    for (const char* event : {"keydown", "keyup", "mousedown", "mouseup", "mousescroll", "change"}) {
        page.document->AddEventListener(event, &recorder);
    }
    // Return: the key, then a line feed as text, which a text field does
    // not take; nothing used either.
    EXPECT_TRUE(page.Key(SDLK_RETURN));
    EXPECT_TRUE(page.Key(SDLK_RETURN, false));
    EXPECT_EQ(log, (std::vector<Heard>{{"keydown", "target", "body", "body", "key_identifier=72 shift_key=0"},
                                       {"keyup", "target", "body", "body", "key_identifier=72 shift_key=0"}}));
    // A key's modifiers are the event's own, held when it went down, not
    // SDL's at handling time (the UI handles its events once a frame).
    log.clear();
    page.Key(SDLK_a, true, KMOD_LSHIFT);
    SDL_SetModState(KMOD_LSHIFT);
    page.Key(SDLK_a);
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(log, (std::vector<Heard>{{"keydown", "target", "body", "body", "key_identifier=12 shift_key=1"},
                                       {"keydown", "target", "body", "body", "key_identifier=12 shift_key=0"}}));
    // Text reaches the focused field; the wheel's up is a negative delta;
    // the extra buttons are button 3.
    log.clear();
    page.Click(50, 10);
    EXPECT_FALSE(page.Text("hi"));
    EXPECT_FALSE(page.Wheel(2));
    EXPECT_FALSE(page.Button(true, SDL_BUTTON_X1));
    EXPECT_FALSE(page.Button(true, SDL_BUTTON_X2));
    const std::vector<Heard> expected{
        {"mousedown", "bubble", "field", "body", "shift_key=0 button=0"},
        {"mouseup", "bubble", "field", "body", "shift_key=0 button=0"},
        {"change", "bubble", "field", "body", "value=hi"},
        {"mousescroll", "bubble", "field", "body", "shift_key=0 wheel_delta=-2"},
        {"mousedown", "bubble", "field", "body", "shift_key=0 button=3"},
        {"mousedown", "bubble", "field", "body", "shift_key=0 button=3"},
    };
    EXPECT_EQ(log, expected);
    // A window's new size is the context's; other events pass untouched.
    SDL_Event resized{};
    resized.type = SDL_WINDOWEVENT;
    resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    resized.window.data1 = 640;
    resized.window.data2 = 360;
    EXPECT_TRUE(page.Send(resized));
    EXPECT_EQ(page.context.GetDimensions(), (uiengine::Vector2i{640, 360}));
    SDL_Event user{};
    user.type = SDL_USEREVENT;
    EXPECT_TRUE(page.Send(user));
}

} // namespace
} // namespace tolvakui::test
