#pragma once

// Small helpers the debugger's drawing shares.

#include <cstdint>
#include <string>

#include <imgui.h>

namespace XELU::debugger_lines {

// `count` bits of the word from bit `first` up.
inline uint32_t bits(uint32_t word, uint32_t first, uint32_t count) { return (word >> first) & ((1u << count) - 1); }

// A label, then on the same line the text.
inline void labelled(const char* label, const std::string& text) {
    ImGui::Text("%s", label);
    ImGui::SameLine();
    ImGui::Text("%s", text.c_str());
}

} // namespace XELU::debugger_lines
