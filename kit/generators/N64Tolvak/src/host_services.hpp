// The host functions of the module interface, by name. A routine of the game
// whose name with the suffix "_tolvak" is one of them is an operating-system
// service the host provides: calls to it become calls to the host function,
// and the routine itself is not translated.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include <jorvo_tolvak.h>

namespace N64Tolvak::cli {

#define N64TOLVAK_HOST_FUNCTION_NAME(index, ret, name, params, args) std::string_view{#name},
inline constexpr std::string_view host_function_names[] = {JORVO_HOST_FUNCTIONS(N64TOLVAK_HOST_FUNCTION_NAME)};
#undef N64TOLVAK_HOST_FUNCTION_NAME

inline bool is_host_service(std::string_view routine) {
    const std::string replacement = std::string(routine) + "_tolvak";
    return std::find(std::begin(host_function_names), std::end(host_function_names), replacement) !=
           std::end(host_function_names);
}

} // namespace N64Tolvak::cli
