// The level loader's announcement of the section it is about to copy into
// the overlay slot, before any module is loaded.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "jorvo/aot/local_aot.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace {

// Calls the overlay announcement directly on reserved guest memory, with the slot address in r4
// and the ROM start and end in r5 and r6. A bad range has to end the process with a message that
// names it, while a range of the full slot size is accepted and logged together with two halfwords
// read from guest memory. The last test needs no memory: handing over a module's tables must throw
// while none is loaded.
class OverlayRegistration : public testing::Test {
protected:
    void SetUp() override {
        memory_ = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory_);
    }
    std::uint8_t* rdram() const { return memory_.rdram(); }
    // Halfwords sit swapped within each host word, hence the xor with 2: 0x80117386 is stored at
    // offset 0x117384.
    void set_halfword(std::uint32_t address, std::uint16_t value) const {
        *reinterpret_cast<std::uint16_t*>(rdram() + ((address - 0x80000000u) ^ 2u)) = value;
    }
    static tolvak_context level(std::uint32_t start, std::uint32_t end) {
        tolvak_context ctx{};
        ctx.r4 = 0xFFFFFFFF80117740ull;
        ctx.r5 = start;
        ctx.r6 = end;
        return ctx;
    }

private:
    tolvak::GuestMemory memory_;
};

TEST_F(OverlayRegistration, RefusesRangesTheSlotCannotHold) {
    // The slot holds 0x40000 bytes, so from 0x101000 the last end allowed is 0x141000.
    const struct {
        const char* label;
        std::uint32_t start;
        std::uint32_t end;
        const char* message;
    } cases[] = {
        {"one byte too long", 0x101000u, 0x141001u, "Invalid overlay ROM range: 0x00101000-0x00141001"},
        {"empty", 0x101000u, 0x101000u, "Invalid overlay ROM range: 0x00101000-0x00101000"},
        {"reversed", 0x102000u, 0x101000u, "Invalid overlay ROM range: 0x00102000-0x00101000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tolvak_context ctx = level(c.start, c.end);
        EXPECT_EXIT(jorvo_register_overlay(rdram(), &ctx), testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(OverlayRegistration, AcceptsAWholeSlotAndLogsTheLevel) {
    // Both values have the top bit set, which tells signed from unsigned reads: 0xFFFE must print
    // as -2, but 0xBEEF as 48879, not -16657.
    set_halfword(0x80117386u, 0xFFFE); // overlay id -2
    set_halfword(0x800BFF0Cu, 0xBEEF); // mission text id
    tolvak_context ctx = level(0x101000u, 0x141000u);
    testing::internal::CaptureStderr();
    jorvo_register_overlay(rdram(), &ctx);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("JORVO_LEVEL overlay_id=-2 mission_text=48879 rom=0x00101000-0x00141000\n"), std::string::npos)
        << text;
}

TEST(LoadedOverlays, RegistrationNeedsALoadedModule) {
    // Holds only while no load with keep set has run in this process.
    try {
        jorvo::local_aot::register_loaded_overlays();
        FAIL() << "registered without a module";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Local game module has not been prepared");
    }
}

} // namespace
