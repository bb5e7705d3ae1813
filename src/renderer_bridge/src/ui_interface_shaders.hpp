// The UI interface's two shaders as SPIR-V, compiled from shaders/ at build
// time.
#pragma once

#include <cstdint>

namespace tolvakui {

extern const uint32_t InterfaceVSBlobSPIRV[];
extern const uint64_t InterfaceVSBlobSPIRVSize;
extern const uint32_t InterfacePSBlobSPIRV[];
extern const uint64_t InterfacePSBlobSPIRVSize;

} // namespace tolvakui
