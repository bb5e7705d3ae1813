// The host function table handed to every game module, built from the host
// function list of the kit header: entry i is the host function named in
// row i. Functions of subsystems this build does not have are bound to
// stand-ins that report the missing function through the error-handling
// path and end the process.
#include <string>

#include "jorvo/local_aot.hpp"
#include "jorvo_tolvak.h"
#include "kavrun/error_handling.hpp"

// Guest cache write-back and the VI context swap need no work on the host:
// host memory is coherent and the host's VI has no context to swap.
extern "C" void __osViSwapContext_tolvak(std::uint8_t*, tolvak_context*) {}
extern "C" void kmcWritebackDCache(std::uint8_t*, tolvak_context*) {}

namespace jorvo::local_aot {

namespace {

[[noreturn]] void report_unavailable(const char* name) {
    const std::string text = std::string("host function ") + name + " is not available in this build";
    kavrun::error_handling::fatal(text.c_str());
}

template <const char* name, typename Signature>
struct Unavailable;

template <const char* name, typename Result, typename... Arguments>
struct Unavailable<name, Result(Arguments...)> {
    [[noreturn]] static Result call(Arguments...) { report_unavailable(name); }
};

} // namespace

// A stand-in for each missing host function, under the function's own name
// and with the signature the host function list gives it.
namespace unavailable {
#define JORVO_UNBUILT_HOST_FUNCTION(function)                                                                          \
    constexpr char function##_name[] = #function;                                                                      \
    constexpr auto function = &Unavailable<function##_name, decltype(::function)>::call;
#include "unbuilt_host_functions.inc"
#undef JORVO_UNBUILT_HOST_FUNCTION
} // namespace unavailable

// Inside this namespace a stand-in hides the global declaration of the same
// name, so each row of the list binds the stand-in when the function is
// missing and the host function itself otherwise.
using namespace unavailable;

#define JORVO_HOST_TABLE_ENTRY(index, ret, name, params, args) reinterpret_cast<JorvoAotHostFunction>(name),
const JorvoAotHostFunction callbacks[JORVO_AOT_HOST_FUNCTION_COUNT] = {JORVO_HOST_FUNCTIONS(JORVO_HOST_TABLE_ENTRY)};
#undef JORVO_HOST_TABLE_ENTRY

} // namespace jorvo::local_aot
