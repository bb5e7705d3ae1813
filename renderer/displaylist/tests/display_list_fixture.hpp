#pragma once

// A display-list state over a small test RDRAM, with one workload being
// recorded, an interpreter and the renderer's configurations, for the tests
// of the interpreter, the RDP and the RSP, on the real state and its
// framebuffer manager.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "rsp_guest_memory.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/records/workload.hpp"

namespace XELU::testing {

// The test RDRAM with the two ways the walks see it: a 64-bit command as a
// game writes it (high word first) and the host pointer of a command.
class GuestRDRAM : public GuestMemory {
public:
    using GuestMemory::GuestMemory;

    void command(uint32_t address, uint32_t w0, uint32_t w1) {
        word(address, w0);
        word(address + 4, w1);
    }

    DisplayList* at(uint32_t address) { return reinterpret_cast<DisplayList*>(data() + address); }
};

class DisplayListTest : public ::testing::Test {
protected:
    static constexpr uint32_t MemorySize = 0x20000;

    GuestRDRAM memory{MemorySize};
    uint32_t miInterrupts = 0;
    State state{memory.data(), &miInterrupts, nullptr};
    WorkloadQueue queue;
    Interpreter interpreter;
    UserConfiguration user{};
    EmulatorConfiguration emulator{};
    EnhancementConfiguration enhancement{};

    DisplayListTest() {
        state.rdramSize = memory.size();
        state.ext.interpreter = &interpreter;
        state.ext.queues.workloadQueue = &queue;
        state.ext.configs.userConfig = &user;
        state.ext.configs.emulatorConfig = &emulator;
        state.ext.configs.enhancementConfig = &enhancement;
        interpreter.setup(&state);
        workload().begin(1);
    }

    RDP& rdp() { return *state.rdp; }
    Workload& workload() { return queue.workloads[queue.ring.writeSlot()]; }
    FramebufferPair& pair() { return workload().fbPairs.at(workload().currentFramebufferPairIndex()); }

    // The failure text of an operation that must end the display list.
    std::string failureOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const std::runtime_error& e) {
            return e.what();
        }

        return "(no failure)";
    }

    std::string failureText(const std::string& reason) const {
        return "XELU display list " + std::to_string(state.displayListAddress) + ": " + reason;
    }

    // The operation fails the display list with that reason (the message
    // carries the display-list address the operation left).
    void expectFailure(const std::function<void()>& operation, const std::string& reason) {
        const std::string text = failureOf(operation);
        EXPECT_EQ(text, failureText(reason));
    }
};

} // namespace XELU::testing
