/*
 * Decides whether a string is an acceptable mod id: "." and "*" pass as they stand, anything else
 * needs a letter or underscore followed by letters, digits or underscores.
 */
#include <N64Tolvak/mod_id.hpp>

namespace N64Tolvak {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

bool validate_mod_id(std::string_view id) {
    if (id.empty()) {
        return false;
    }
    if (id == "." || id == "*") {
        return true;
    }
    if (!is_letter(id.front()) && id.front() != '_') {
        return false;
    }
    for (const char c : id.substr(1)) {
        if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '_') {
            return false;
        }
    }
    return true;
}

} // namespace N64Tolvak
