// The application's display lists while the draw-call debugger holds the
// picture: they are interpreted as the lists of a running game are (the
// full sync keeps their frames from the screen), so the state they set
// stays. An application that was never set up, with its interpreter and
// display-list state only: a list that reaches its full sync then fails for
// want of render objects, which shows how far it went.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xelu/app/application.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"

namespace {

constexpr uint32_t MemorySize = 0x10000;
constexpr uint32_t ListAddress = 0x1000;
// An RDP full sync, as a game writes it (high word first).
constexpr uint32_t FullSyncWord = 0xE9000000;
constexpr uint32_t ColorImageAddress = 0x8000;
constexpr uint32_t DPInterrupt = 0x20;
const char* const NoRenderObjects = "Full sync without the render objects of the display-list state";

int interruptChecks = 0;
void countInterruptCheck() { interruptChecks++; }

class DisplayListHold : public ::testing::Test {
protected:
    std::vector<uint32_t> rdram = std::vector<uint32_t>(MemorySize / 4, 0);
    uint32_t mi = 0;
    std::unique_ptr<XELU::Application> app;

    DisplayListHold() {
        interruptChecks = 0;
        XELU::Application::Core core;
        core.rdram = reinterpret_cast<uint8_t*>(rdram.data());
        core.rdramSize = MemorySize;
        core.miIntrReg = &mi;
        core.checkInterrupts = &countInterruptCheck;
        XELU::ApplicationConfiguration configuration;
        configuration.detectDataPath = false;
        configuration.useConfigurationFile = false;
        app = std::make_unique<XELU::Application>(core, configuration);
        // What set-up makes first, before any graphics.
        app->interpreter = std::make_unique<XELU::Interpreter>();
        app->state = std::make_unique<XELU::State>(core.rdram, core.miIntrReg, core.checkInterrupts);
        app->state->rdramSize = core.rdramSize;
        app->state->ext.interpreter = app->interpreter.get();
        app->interpreter->setup(app->state.get());
        app->state->rdp->setGBI();
        // The ring the frames are recorded into; no render thread takes them.
        app->workloadQueue = std::make_unique<XELU::WorkloadQueue>();
        app->state->ext.queues.workloadQueue = app->workloadQueue.get();
        app->state->currentWorkload().begin(1);
        // A full sync: the end of a frame, whose workload the render thread
        // would draw. RDRAM holds 32-bit words in host order.
        rdram[ListAddress / 4] = FullSyncWord;
    }

    // What processing the list threw, or "" when it returned.
    std::string process(bool isHLE) {
        try {
            app->processDisplayLists(app->core.rdram, ListAddress, isHLE ? 0 : ListAddress + 8, isHLE);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(DisplayListHold, HeldListsAreInterpretedAsRunningOnesAre) {
    struct Case {
        const char* name;
        bool isHLE;
        // The failure's text, or the part of it that names the reason when
        // the interpreter prefixes the list's address.
        std::string failure;
        uint32_t interrupts;
        int checks;
        uint64_t listsInterpreted;
    };

    const Case cases[] = {
        // No microcode was loaded: interpreting the list fails at once.
        {"high-level", true, "unsupported or missing HLE microcode", 0, 0, 0},
        // The RDP's list reaches its full sync, which raises the RDP's
        // interrupt also when the frame fails.
        {"low-level", false, NoRenderObjects, DPInterrupt, 1, 1},
    };

    for (const Case& c : cases) {
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (paused ? ", held" : ", running"));
            XELU::State& state = *app->state;
            state.displayListCount = 0;
            mi = 0;
            interruptChecks = 0;
            state.debuggerInspector.paused = paused;
            const std::string failure = process(c.isHLE);
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            EXPECT_EQ(mi, c.interrupts);
            EXPECT_EQ(interruptChecks, c.checks);
            EXPECT_EQ(state.displayListCount, c.listsInterpreted);
        }
    }
}

// A state the game sets once, while the picture is held, is kept: the
// colour image of a held frame's list is the state's afterwards.
TEST_F(DisplayListHold, AHeldFrameKeepsTheStateItsListSets) {
    XELU::State& state = *app->state;
    state.debuggerInspector.paused = true;
    rdram[ListAddress / 4] = 0xFF100000 | (320 - 1);
    rdram[ListAddress / 4 + 1] = ColorImageAddress;
    rdram[ListAddress / 4 + 2] = FullSyncWord;
    const std::string failure = [&] {
        try {
            app->processDisplayLists(app->core.rdram, ListAddress, ListAddress + 16, false);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    }();
    EXPECT_EQ(failure, NoRenderObjects) << "the list reached its full sync";
    EXPECT_EQ(state.rdp->colorImage.address, ColorImageAddress);
    EXPECT_EQ(state.displayListAddress, ListAddress);
}

} // namespace
