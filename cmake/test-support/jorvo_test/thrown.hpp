// What an action throws, for tests that compare error texts.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace jorvo_test {

// The message of the std::runtime_error that `action` throws, or "" when it
// throws nothing.
inline std::string runtime_error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

} // namespace jorvo_test
