#pragma once

// The demo cartridge's own scene code, run in unicorn: the loadable segments
// of the linked MIPS program are placed at their guest addresses, its
// demo_scene_prepare runs once and demo_scene_build writes the display list
// of a frame into the program's own list buffer. What the guest wrote is
// copied into a test RDRAM (32-bit words in host order) for the renderer's
// display-list side.

#include <cstdint>
#include <memory>
#include <string>

namespace XELU::testing {

class GuestMemory;

class DemoSceneGuest {
public:
    // The demo program's linked ELF (big-endian MIPS).
    explicit DemoSceneGuest(const std::string& elfPath);
    ~DemoSceneGuest();
    DemoSceneGuest(const DemoSceneGuest&) = delete;
    DemoSceneGuest& operator=(const DemoSceneGuest&) = delete;

    // Empty when the program was loaded and its scene prepared; otherwise
    // what went wrong.
    const std::string& error() const { return failure; }

    // Builds frame `frame`'s display list drawn into `image` (a guest
    // address) and returns the list's physical address; 0 on failure.
    uint32_t buildFrame(uint32_t frame, uint32_t image);

    // Copies guest memory below the first colour image (program, data,
    // textures, matrices and the list) into `memory`, which must be at
    // least that large. The colour and depth images are left as they are.
    void copyProgramMemory(GuestMemory& memory) const;

    // Physical address of the program's display-list buffer.
    uint32_t listAddress() const;

    // Commands in the list the last buildFrame wrote (its end included).
    uint32_t commandCount() const { return commands; }

private:
    struct Machine;
    std::unique_ptr<Machine> machine;
    std::string failure;
    uint32_t commands = 0;

    bool call(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t& result);
};

} // namespace XELU::testing
