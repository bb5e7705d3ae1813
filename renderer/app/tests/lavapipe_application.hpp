// An application set up on lavapipe as the program sets it up, in a window of
// the test's own X server, over a machine the test owns: 8 MiB of RDRAM and a
// 16-bit 320 x 240 VI with the other registers at rest. With what a test
// needs to drive it as the Gfx thread does: RDP command lists written into
// RDRAM, and the game pictures the present thread shows, read back.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "libtolvak/rsp_vu.hpp"
#include "xelu/app/application.hpp"
#include "xelu/app/present_capture.hpp"
#include "xelu/app/present_queue.hpp"
#include "xelu/displaylist/state.hpp"

namespace xelu_app_test {

constexpr uint32_t FramebufferAddress = 0x00200000;
constexpr uint32_t FramebufferWidth = 320;
constexpr uint32_t FramebufferHeight = 240;
// Where the tests' RDP lists are written, far below the framebuffers.
constexpr uint32_t ListAddress = 0x00001000;

// The machine the application reads: a 16-bit 320x240 VI and the other
// registers at rest.
struct Machine {
    std::array<uint32_t, 14> vi = {0x0000320E,
                                   FramebufferAddress + FramebufferWidth * 2,
                                   FramebufferWidth,
                                   2,
                                   0,
                                   0x03E52239,
                                   0x0000020D,
                                   0x00000C15,
                                   0x0C150C15,
                                   0x006C02EC,
                                   0x002501FF,
                                   0x000E0204,
                                   0x00000200,
                                   0x00000400};
    uint32_t mi = 0;
    std::array<uint32_t, 9> dpc = {};
    uint8_t dmem[tolvak::rsp::vu::kDmemSize] = {};
    uint8_t imem[tolvak::rsp::vu::kImemSize] = {};
    uint8_t romHeader[64] = {};

    // The VI shows the framebuffer at `address`.
    void showFramebuffer(uint32_t address) { vi[1] = address + FramebufferWidth * 2; }
    // The VI's current line: a register the picture does not depend on, whose
    // change still makes a screen update hand a present on.
    uint32_t& currentLine() { return vi[4]; }
};

inline void noInterrupts() {}

// RDRAM as the host maps it, unmapped when it goes.
class GuestMemory {
public:
    GuestMemory() {
        void* mapped =
            mmap(nullptr, XELU::RDRAMBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        bytes = (mapped != MAP_FAILED) ? static_cast<uint8_t*>(mapped) : nullptr;
    }
    ~GuestMemory() {
        if (bytes != nullptr) {
            munmap(bytes, XELU::RDRAMBytes);
        }
    }
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    // 32-bit words in host byte order, as the application reads them.
    uint32_t& word(uint32_t address) { return *reinterpret_cast<uint32_t*>(bytes + address); }

    // The framebuffer's 16-bit pixels, each a uniform colour.
    void fillFramebuffer(uint32_t address, uint16_t colour) {
        for (uint32_t i = 0; i < FramebufferWidth * FramebufferHeight / 2; i++) {
            word(address + 4 * i) = (uint32_t(colour) << 16) | colour;
        }
    }

    // The framebuffer's bytes as RDRAM holds them.
    std::vector<uint8_t> framebuffer(uint32_t address) const {
        return std::vector<uint8_t>(bytes + address, bytes + address + FramebufferWidth * FramebufferHeight * 2);
    }

    uint8_t* bytes = nullptr;
};

// The application over the machine and its RDRAM, set up (its set-up lines
// kept from the test's output) with the settings file off and its data in
// `dataPath`; developer mode as the test asks.
inline std::unique_ptr<XELU::Application> makeApplication(Machine& machine, GuestMemory& memory,
                                                          const std::filesystem::path& dataPath, bool developerMode) {
    XELU::Application::Core core;
    core.romHeader = machine.romHeader;
    core.rdram = memory.bytes;
    core.rdramSize = XELU::RDRAMBytes;
    core.dmem = machine.dmem;
    core.imem = machine.imem;
    core.miIntrReg = &machine.mi;
    uint32_t** dpc[] = {&core.dpcStartReg, &core.dpcEndReg,     &core.dpcCurrentReg,  &core.dpcStatusReg,
                        &core.dpcClockReg, &core.dpcBufBusyReg, &core.dpcPipeBusyReg, &core.dpcTmemReg};
    for (size_t i = 0; i < std::size(dpc); i++) {
        *dpc[i] = &machine.dpc[i];
    }
    uint32_t** vi[] = {&core.viStatusReg, &core.viOriginReg, &core.viWidthReg,  &core.viIntrReg,  &core.viCurrentReg,
                       &core.viBurstReg,  &core.viVSyncReg,  &core.viHSyncReg,  &core.viLeapReg,  &core.viHStartReg,
                       &core.viVStartReg, &core.viVBurstReg, &core.viXScaleReg, &core.viYScaleReg};
    for (size_t i = 0; i < std::size(vi); i++) {
        *vi[i] = &machine.vi[i];
    }
    core.checkInterrupts = &noInterrupts;

    XELU::ApplicationConfiguration config;
    config.appDataPath = dataPath;
    config.detectDataPath = false;
    config.useConfigurationFile = false;
    auto app = std::make_unique<XELU::Application>(core, config);
    app->userConfig.developerMode = developerMode;
    ::testing::internal::CaptureStderr();
    app->setup(0);
    ::testing::internal::GetCapturedStderr();
    return app;
}

// An RGBA5551 pixel from 5-bit channels, coverage set.
constexpr uint16_t rgba5551(uint32_t r, uint32_t g, uint32_t b) {
    return uint16_t((r << 11) | (g << 6) | (b << 1) | 1);
}

// One 64-bit RDP command as the game writes it, high word first.
using RDPCommand = std::pair<uint32_t, uint32_t>;

// A rectangle of pixels, right and bottom exclusive.
struct PixelRect {
    uint32_t left;
    uint32_t top;
    uint32_t right;
    uint32_t bottom;
};

// The commands that fill `rect` of the 16-bit framebuffer at `image` in the
// fill cycle; without a colour, with the fill colour the RDP holds.
inline std::vector<RDPCommand> fillCommands(uint32_t image, std::optional<uint16_t> colour, PixelRect rect) {
    std::vector<RDPCommand> commands = {
        {0xFF100000u | (FramebufferWidth - 1), image},                           // colour image: RGBA, 16-bit
        {0xED000000u, ((FramebufferWidth * 4) << 12) | (FramebufferHeight * 4)}, // scissor: the whole image
        {0xEF300000u, 0},                                                        // fill cycle
    };
    if (colour.has_value()) {
        commands.push_back({0xF7000000u, (uint32_t(*colour) << 16) | *colour});
    }
    // The fill rectangle's lower right corner is inclusive in the fill cycle.
    commands.push_back({0xF6000000u | (((rect.right - 1) * 4) << 12) | ((rect.bottom - 1) * 4),
                        ((rect.left * 4) << 12) | (rect.top * 4)});
    return commands;
}

constexpr RDPCommand FullSync{0xE9000000u, 0};

// Writes the commands at ListAddress and hands them to the application as
// the RDP's list, as the Gfx thread does; the list's end address.
inline void processRDPList(XELU::Application& app, GuestMemory& memory, const std::vector<RDPCommand>& commands) {
    uint32_t at = ListAddress;
    for (const RDPCommand& command : commands) {
        memory.word(at) = command.first;
        memory.word(at + 4) = command.second;
        at += 8;
    }
    app.processDisplayLists(memory.bytes, ListAddress, at, false);
}

// A game picture the present thread showed: rows of RGB pixels, top first.
struct ShownPicture {
    uint64_t presentId = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;

    std::array<int, 3> at(uint32_t x, uint32_t y) const {
        const size_t i = (size_t(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// How far one picture is from another: the pixels whose channels differ by
// more than a tolerance, and the largest difference of a channel.
struct PictureDifference {
    uint64_t pixelsOff = 0;
    int largest = 0;
};

inline PictureDifference difference(const ShownPicture& a, const ShownPicture& b, int tolerance) {
    PictureDifference result;
    if ((a.width != b.width) || (a.height != b.height)) {
        result.pixelsOff = std::max<uint64_t>(uint64_t(a.width) * a.height, uint64_t(b.width) * b.height);
        result.largest = 255;
        return result;
    }
    for (size_t p = 0; p < a.rgb.size(); p += 3) {
        int off = 0;
        for (size_t c = 0; c < 3; c++) {
            off = std::max(off, std::abs(int(a.rgb[p + c]) - int(b.rgb[p + c])));
        }
        result.largest = std::max(result.largest, off);
        result.pixelsOff += (off > tolerance) ? 1 : 0;
    }
    return result;
}

// Collects the game picture of every output frame the present thread shows
// while it lives (one at a time: the read-back's callback is global, and so
// is what it collects, so that a callback still running when the collector
// goes finds its storage).
class ShownPictures {
public:
    ShownPictures() {
        clear();
        XELU::SetPresentCaptureCallback(&ShownPictures::take);
    }
    ~ShownPictures() { XELU::SetPresentCaptureCallback(nullptr); }
    ShownPictures(const ShownPictures&) = delete;
    ShownPictures& operator=(const ShownPictures&) = delete;

    // The newest picture shown once the present thread has finished with
    // every present the state published; none when no picture was shown or
    // the wait ended without it.
    std::optional<ShownPicture> newest(XELU::Application& app) {
        const uint64_t id = app.state->counters.presentCounter;
        app.presentQueue->waitForPresentId(id);
        app.presentQueue->waitForIdle();
        std::lock_guard<std::mutex> lock(mutex);
        if (pictures.empty() || (app.presentQueue->presentedId.value() < id)) {
            return std::nullopt;
        }
        return std::prev(pictures.end())->second;
    }

    // Forgets every picture taken so far.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        pictures.clear();
    }

private:
    static void take(const XELU::PresentCapture& capture) {
        ShownPicture picture;
        picture.presentId = capture.presentId;
        picture.width = capture.width;
        picture.height = capture.height;
        picture.rgb.resize(size_t(capture.width) * capture.height * 3);
        const int red = capture.bgra ? 2 : 0;
        for (size_t p = 0; p < size_t(capture.width) * capture.height; p++) {
            picture.rgb[p * 3] = capture.game[p * 4 + red];
            picture.rgb[p * 3 + 1] = capture.game[p * 4 + 1];
            picture.rgb[p * 3 + 2] = capture.game[p * 4 + 2 - red];
        }
        std::lock_guard<std::mutex> lock(mutex);
        pictures[capture.presentId] = std::move(picture);
    }

    static inline std::mutex mutex;
    static inline std::map<uint64_t, ShownPicture> pictures;
};

} // namespace xelu_app_test
