// Key identifiers and modifier bits of the engine's keyboard input. The
// numbers are fixed: the toolkit's key-to-action table and controller input
// fed in as keys depend on them.
#pragma once

namespace uiengine::Input {

// Gives keys, modifiers and mouse buttons values that convert to int without a cast, since the
// enums are unscoped. Keys and buttons are compared for equality, while modifiers are tested bit
// by bit. A key without a number is one more than the key before it, so an insertion shifts its
// successors up to the next explicit number.
enum KeyIdentifier : int {
    KI_UNKNOWN = 0,
    KI_SPACE = 1,
    // Digit d is KI_0 + d, so 7 is 2 + 7 = 9, not its character code.
    KI_0 = 2,
    KI_1,
    KI_2,
    KI_3,
    KI_4,
    KI_5,
    KI_6,
    KI_7,
    KI_8,
    KI_9 = 11,
    KI_A = 12,
    KI_B,
    KI_C,
    KI_D,
    KI_E,
    KI_F,
    KI_G,
    KI_H,
    KI_I,
    KI_J,
    KI_K,
    KI_L,
    KI_M,
    KI_N,
    KI_O,
    KI_P,
    KI_Q,
    KI_R,
    KI_S,
    KI_T,
    KI_U,
    KI_V,
    KI_W,
    KI_X,
    KI_Y,
    KI_Z = 37,
    KI_OEM_1 = 38,      // ;
    KI_OEM_PLUS = 39,   // +
    KI_OEM_COMMA = 40,  // ,
    KI_OEM_MINUS = 41,  // -
    KI_OEM_PERIOD = 42, // .
    KI_OEM_2 = 43,      // /
    KI_OEM_3 = 44,      // `
    KI_OEM_4 = 45,      // [
    KI_OEM_5 = 46,      // backslash
    KI_OEM_6 = 47,      // ]
    KI_OEM_7 = 48,      // quote
    KI_NUMPAD0 = 51,
    KI_NUMPAD1,
    KI_NUMPAD2,
    KI_NUMPAD3,
    KI_NUMPAD4,
    KI_NUMPAD5,
    KI_NUMPAD6,
    KI_NUMPAD7,
    KI_NUMPAD8,
    KI_NUMPAD9 = 60,
    KI_NUMPADENTER = 61,
    KI_MULTIPLY = 62,
    KI_ADD = 63,
    // 64 is unassigned, so this must keep its explicit number.
    KI_SUBTRACT = 65,
    KI_DECIMAL = 66,
    KI_DIVIDE = 67,
    KI_OEM_NEC_EQUAL = 68,
    KI_BACK = 69,
    KI_TAB = 70,
    KI_CLEAR = 71,
    KI_RETURN = 72,
    KI_PAUSE = 73,
    KI_CAPITAL = 74,
    KI_ESCAPE = 81,
    KI_PRIOR = 86,
    KI_NEXT = 87,
    KI_END = 88,
    KI_HOME = 89,
    KI_LEFT = 90,
    KI_UP = 91,
    KI_RIGHT = 92,
    KI_DOWN = 93,
    KI_INSERT = 98,
    KI_DELETE = 99,
    KI_HELP = 100,
    // Function key n is KI_F1 + n - 1: F15 is 107 + 14 = 121.
    KI_F1 = 107,
    KI_F2,
    KI_F3,
    KI_F4,
    KI_F5,
    KI_F6,
    KI_F7,
    KI_F8,
    KI_F9,
    KI_F10,
    KI_F11,
    KI_F12,
    KI_F13,
    KI_F14,
    KI_F15 = 121,
    KI_F16,
    KI_F17,
    KI_F18,
    KI_F19,
    KI_F20,
    KI_F21,
    KI_F22,
    KI_F23,
    KI_F24 = 130,
    KI_NUMLOCK = 131,
    KI_SCROLL = 132,
    KI_LSHIFT = 138,
    KI_RSHIFT = 139,
    KI_LCONTROL = 140,
    KI_RCONTROL = 141,
    KI_LMENU = 142,
    KI_RMENU = 143,
    KI_LMETA = 175,
    KI_RMETA = 176,
};

// Modifier bits, combined by OR.
enum KeyModifier : int {
    // Ctrl with shift is 1 | 2 = 3, which equals no enumerator, so test with & instead of ==.
    KM_CTRL = 1 << 0,
    KM_SHIFT = 1 << 1,
    KM_ALT = 1 << 2,
    KM_META = 1 << 3,
    KM_CAPSLOCK = 1 << 4,
    KM_NUMLOCK = 1 << 5,
    KM_SCROLLLOCK = 1 << 6,
};

// Mouse button indices: 0 left, 1 right, 2 middle, 3 any other.
enum MouseButtonIndex : int {
    MB_LEFT = 0,
    MB_RIGHT = 1,
    MB_MIDDLE = 2,
    // Further buttons share this index and cannot be told apart by it.
    MB_OTHER = 3,
};

} // namespace uiengine::Input
