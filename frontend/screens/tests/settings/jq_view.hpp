// A settings file as jq reads it: the compact, key-sorted document, or ""
// when there is no such file.
#pragma once

#include <filesystem>
#include <string>

#include "jorvo_test/reference_tool.hpp"

namespace tolvakui::test {

inline std::string jq_view(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) {
        return "";
    }
    std::string text = jorvo_test::command_output("jq -S -c . '" + file.string() + "' 2>&1");
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

} // namespace tolvakui::test
