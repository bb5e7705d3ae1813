/*
 * Default system services that need no platform: a steady clock, a clipboard kept as one string
 * for the whole process, and joining of paths.
 */
#include <chrono>

#include "built_in_interfaces.hpp"
#include "uiengine/system_interface.hpp"

namespace uiengine {

namespace {

std::string& OwnClipboard() {
    static std::string text;
    return text;
}

} // namespace

// Counts from the first call, which therefore returns about zero.
double SystemInterface::GetElapsedTime() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SystemInterface::SetMouseCursor(const std::string&) {}

void SystemInterface::SetClipboardText(const std::string& text) { OwnClipboard() = text; }

void SystemInterface::GetClipboardText(std::string& text) { text = OwnClipboard(); }

// "ui/a.rml" and "b.png" give "ui/b.png". Dot components are not folded, and a path starting with
// '/' stays as it is.
void SystemInterface::JoinPath(std::string& translated_path, const std::string& document_path,
                               const std::string& path) {
    const std::size_t slash = document_path.rfind('/');
    if (path.starts_with('/') || slash == std::string::npos) {
        translated_path = path;
        return;
    }
    translated_path = document_path.substr(0, slash + 1) + path;
}

SystemInterface& detail::BuiltInSystemInterface() {
    static SystemInterface built_in;
    return built_in;
}

} // namespace uiengine
