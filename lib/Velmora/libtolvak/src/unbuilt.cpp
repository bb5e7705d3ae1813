// The raw PI DMA functions, which no game is expected to call directly: they
// end the process.
#include "jorvo/unbuilt.hpp"
#include "kavrun/error_handling.hpp"
#include "libtolvak/pi.hpp"

#include <string>

namespace {

// The default argument is evaluated at each call site, so the reported location is the stub that
// was called and not this helper.
[[noreturn]] void
raw_dma_stub(const char* name,
             kavrun::error_handling::source_location where = kavrun::error_handling::source_location::current()) {
    jorvo::not_built_yet(name);
    const std::string text = std::string("Stub `") + name +
                             "` function called!\n"
                             "Most games do not call this function directly, which means the libultra function\n"
                             "that uses this function was not properly named.\n\n"
                             "If you triggered this message, please make sure you have properly identified\n"
                             "every libultra function on your vavureiled game.\n\n"
                             "The application will close now, bye and good luck!";
    // The text must outlive this call, which gets a bare pointer into it. Control must not come
    // back either, as returning from a [[noreturn]] function is undefined.
    kavrun::error_handling::fatal(text.c_str(), 1, where);
}

} // namespace

extern "C" {

// Both stubs ignore guest memory and the context: no bytes are moved and no result register is
// written.
void osEPiRawStartDma_tolvak(std::uint8_t*, tolvak_context*) { raw_dma_stub("osEPiRawStartDma_tolvak"); }

void osPiRawStartDma_tolvak(std::uint8_t*, tolvak_context*) { raw_dma_stub("osPiRawStartDma_tolvak"); }

} // extern "C"
