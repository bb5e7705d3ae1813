// The guest-record rule, one row per pointer: which forms accept it, and what
// a record that exists reads and writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "jorvo/game_records/game_records.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo {
namespace {

// Selects which GuestRecord factory a row exercises.
enum class Form {
    at,
    within,
    kseg0
};

// One pointer with the request made for it, and whether a record must result.
struct Row {
    const char* label;
    Form form;
    std::uint32_t pointer;
    std::uint32_t size; // the limit for the within form
    std::uint32_t alignment;
    bool exists;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the label in failure
// messages instead of the raw bytes of the row.
void PrintTo(const Row& row, std::ostream* out) { *out << row.label; }

// The RDRAM size written out, so the rows' boundaries do not depend on the constant that the
// checked code uses.
constexpr std::uint32_t mib8 = 0x800000;

class Rule : public ::testing::TestWithParam<Row> {};

TEST_P(Rule, AcceptsExactlyThePointersOfItsForm) {
    // The buffer covers the whole of RDRAM, so any record that is accepted has real host memory
    // behind it.
    std::vector<std::uint8_t> rdram(tolvak::rdram_size, 0);
    const Row& row = GetParam();
    std::optional<GuestRecord> record;
    switch (row.form) {
    case Form::at: record = GuestRecord::at(rdram.data(), row.pointer, row.size, row.alignment); break;
    // Here row.size goes in as the highest offset to be reached, not as a length.
    case Form::within: record = GuestRecord::within(rdram.data(), row.pointer, row.size, row.alignment); break;
    case Form::kseg0: record = GuestRecord::kseg0(rdram.data(), row.pointer, row.size, row.alignment); break;
    }
    EXPECT_EQ(record.has_value(), row.exists);
    if (record) {
        // Keeping the low 29 bits drops the segment: 0xA0200000 becomes 0x00200000 and is expected
        // back as 0x80200000. An accepted KSEG1 pointer therefore reports the same address as its
        // KSEG0 twin.
        EXPECT_EQ(record->address(), 0x80000000u | (row.pointer & 0x1FFFFFFFu)) << "the KSEG0 form";
    }
}

// Boundary rows come in pairs around the end of RDRAM: 0x807FFFF0 plus 16 ends exactly at
// 0x80800000 and is accepted, while 0x807FFFF1 is refused. That second row uses alignment 1 so
// that only its extent can be the reason. In the within rows a limit of 0x7FFF94 leaves 0x6C
// bytes, which makes 0x807FFF94 the last pointer that fits. The KSEG1 pointers accepted by at and
// within are refused by the kseg0 form.
INSTANTIATE_TEST_SUITE_P(
    Rows, Rule,
    ::testing::Values(Row{"kseg0_start", Form::at, 0x80000000, 16, 4, true},
                      Row{"kseg1", Form::at, 0xA0200000, 16, 4, true},
                      Row{"kseg1_ending_at_8_mib", Form::at, 0xA0800000 - 16, 16, 4, true},
                      Row{"kseg2", Form::at, 0xC0000000, 16, 4, false},
                      Row{"kseg3", Form::at, 0xE0000000, 16, 4, false},
                      Row{"kuseg", Form::at, 0x00200000, 16, 4, false},
                      Row{"ending_exactly_at_8_mib", Form::at, 0x80800000 - 16, 16, 4, true},
                      Row{"one_byte_past_8_mib", Form::at, 0x80800000 - 15, 16, 1, false},
                      Row{"word_record_one_byte_past", Form::at, 0x80800000 - 12, 16, 4, false},
                      Row{"past_rdram_in_kseg0", Form::at, 0x80800000, 4, 4, false},
                      Row{"the_whole_rdram", Form::at, 0x80000000, mib8, 4, true},
                      Row{"more_than_rdram", Form::at, 0x80000000, mib8 + 1, 1, false},
                      Row{"misaligned_word_record", Form::at, 0x80200002, 16, 4, false},
                      Row{"misaligned_word_record_by_one", Form::at, 0x80200001, 16, 4, false},
                      Row{"halfword_record_on_a_halfword", Form::at, 0x80200002, 16, 2, true},
                      Row{"misaligned_halfword_record", Form::at, 0x80200001, 16, 2, false},
                      Row{"byte_record_anywhere", Form::at, 0x80200003, 16, 1, true},
                      Row{"limit_at_the_limit", Form::within, 0x807FFF94, 0x7FFF94, 4, true},
                      Row{"limit_past_the_limit", Form::within, 0x807FFF98, 0x7FFF94, 4, false},
                      Row{"limit_kseg1", Form::within, 0xA07FFF94, 0x7FFF94, 4, true},
                      Row{"limit_kseg2", Form::within, 0xC0000000, 0x7FFF94, 4, false},
                      Row{"limit_misaligned", Form::within, 0x80100002, 0x7FFF94, 4, false},
                      Row{"limit_beyond_rdram", Form::within, 0x80000000, mib8, 4, false},
                      Row{"kseg0_form_kseg0", Form::kseg0, 0x80400000, 0x410, 4, true},
                      Row{"kseg0_form_ending_at_8_mib", Form::kseg0, 0x80800000 - 0x70, 0x70, 4, true},
                      Row{"kseg0_form_one_byte_past", Form::kseg0, 0x80800000 - 0x6C, 0x70, 4, false},
                      Row{"kseg0_form_refuses_kseg1", Form::kseg0, 0xA0400000, 0x410, 4, false},
                      Row{"kseg0_form_misaligned", Form::kseg0, 0x80400006, 0x410, 4, false},
                      Row{"kseg0_form_halfword_alignment", Form::kseg0, 0x80400006, 0x174, 2, true}),
    [](const auto& info) { return std::string(info.param.label); });

// One address rule for every way host code follows a guest pointer: each row
// is a pointer and the record it asks for, with the KSEG0 address of the
// byte it reaches worked out by hand (0: refused). Every form of GuestRecord
// and the guest-memory rule give the same answer, and a float stored at the
// physical byte is what the float accessors read.
struct AddressRow {
    // Also becomes the test's name through the generator lambda, so it must be unique within the
    // suite and hold only characters that are valid in a test name.
    const char* label;
    std::uint32_t pointer;
    std::uint32_t size;
    std::uint32_t alignment;
    std::uint32_t reaches; // 0: refused
};
void PrintTo(const AddressRow& row, std::ostream* out) { *out << row.label; }

class AddressRule : public ::testing::TestWithParam<AddressRow> {};

// Asks the same question of the address rule and of each factory, then checks on accepted rows
// that float reads and writes reach the same host bytes.
TEST_P(AddressRule, EveryFormAndTheFloatAccessorsAgree) {
    const AddressRow& row = GetParam();
    std::vector<std::uint8_t> rdram(tolvak::rdram_size, 0);
    // The top three bits are 4 just for 0x80000000 to 0x9FFFFFFF, which is KSEG0; a KSEG1 pointer
    // such as 0xA0123450 gives 5.
    const bool cached = row.pointer >> 29 == 4;

    const std::optional<std::uint32_t> rule = tolvak::rdram_address(row.pointer, row.size, row.alignment);
    // Zero can stand for a refusal because an accepted address is at least 0x80000000.
    EXPECT_EQ(rule.value_or(0), row.reaches) << "guest memory's rule";
    const std::optional<GuestRecord> at = GuestRecord::at(rdram.data(), row.pointer, row.size, row.alignment);
    EXPECT_EQ(at ? at->address() : 0, row.reaches) << "at";
    // The limit is chosen so that within arrives at the same size as at: for 0x70 bytes it is
    // 0x7FFF90, and 0x800000 - 0x7FFF90 is 0x70 again.
    const std::optional<GuestRecord> within =
        GuestRecord::within(rdram.data(), row.pointer, mib8 - row.size, row.alignment);
    EXPECT_EQ(within ? within->address() : 0, row.reaches) << "within";
    const std::optional<GuestRecord> kseg0 = GuestRecord::kseg0(rdram.data(), row.pointer, row.size, row.alignment);
    EXPECT_EQ(kseg0 ? kseg0->address() : 0, cached ? row.reaches : 0) << "kseg0 takes KSEG0 only";
    EXPECT_EQ(GuestRecord::kseg0_fits(row.pointer, row.size, row.alignment), cached && row.reaches != 0);
    // A refused row has no byte to access: rule is empty, and the offset computed below would
    // wrap.
    if (row.reaches == 0) {
        return;
    }

    // The float's bytes written straight into the host buffer at the
    // physical offset, in host order.
    const float stored = -1234.5f;
    // Removing the KSEG0 base leaves the index into the buffer: 0x80123450 gives 0x123450.
    const std::uint32_t offset = row.reaches - 0x80000000u;
    std::memcpy(rdram.data() + offset, &stored, sizeof stored);
    EXPECT_EQ(tolvak::read_f32(rdram.data(), *rule), stored);
    // ASSERT ends the test here if the record is absent, before it is dereferenced.
    ASSERT_TRUE(at);
    EXPECT_EQ(at->f32(0), stored);
    // The write is checked through the raw host bytes, not through f32, so matching mistakes in
    // the reader and the writer could not hide each other.
    at->set_f32(0, 0.25f);
    float written = 0.0f;
    std::memcpy(&written, rdram.data() + offset, sizeof written);
    EXPECT_EQ(written, 0.25f);
    tolvak::write_f32(rdram.data(), *rule, 8.0f);
    std::memcpy(&written, rdram.data() + offset, sizeof written);
    EXPECT_EQ(written, 8.0f);
}

// The last two rows differ by one word: 0x7FFF90 + 0x70 is exactly 0x800000, while 0x7FFF94 + 0x70
// is 0x800004 and is refused. The row at 0xBFFFFFF0 is still KSEG1, but its physical address
// 0x1FFFFFF0 lies far beyond RDRAM.
INSTANTIATE_TEST_SUITE_P(
    Rows, AddressRule,
    ::testing::Values(
        AddressRow{"kseg0", 0x80123450, 4, 4, 0x80123450}, AddressRow{"kseg1", 0xA0123450, 4, 4, 0x80123450},
        AddressRow{"kuseg", 0x00123450, 4, 4, 0}, AddressRow{"kseg2", 0xC0123450, 4, 4, 0},
        AddressRow{"kseg3", 0xE0123450, 4, 4, 0}, AddressRow{"last_word_kseg0", 0x807FFFFC, 4, 4, 0x807FFFFC},
        AddressRow{"last_word_kseg1", 0xA07FFFFC, 4, 4, 0x807FFFFC},
        AddressRow{"one_byte_past_kseg0", 0x807FFFFD, 4, 1, 0}, AddressRow{"one_byte_past_kseg1", 0xA07FFFFD, 4, 1, 0},
        AddressRow{"past_rdram_kseg0", 0x80800000, 4, 4, 0}, AddressRow{"past_rdram_kseg1", 0xA0800000, 4, 4, 0},
        AddressRow{"kseg1_heap_window", 0xBFFFFFF0, 4, 4, 0}, AddressRow{"misaligned_kseg0", 0x80123452, 4, 4, 0},
        AddressRow{"misaligned_kseg1", 0xA0123451, 4, 4, 0},
        AddressRow{"record_ending_at_rdram_end", 0xA07FFF90, 0x70, 4, 0x807FFF90},
        AddressRow{"record_one_word_past", 0xA07FFF94, 0x70, 4, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The pointers and sizes would be accepted with a real buffer, so the null base alone causes each
// refusal.
TEST(GuestRecord, NoRdramGivesNoRecord) {
    EXPECT_FALSE(GuestRecord::at(nullptr, 0x80200000, 4));
    EXPECT_FALSE(GuestRecord::within(nullptr, 0x80200000, 0x7FFF00));
    EXPECT_FALSE(GuestRecord::kseg0(nullptr, 0x80200000, 4));
}

// Reads and writes land on the guest's bytes in its byte order (words in host
// order, halfwords at the address XOR 2, bytes at XOR 3), through KSEG1 as
// through KSEG0; nothing outside the record or misaligned for its width is
// touched.
TEST(GuestRecord, AccessesStayInsideTheRecordAndAligned) {
    std::vector<std::uint8_t> rdram(tolvak::rdram_size, 0);
    tolvak::write_u32(rdram.data(), 0x80300000, 0x11223344);
    tolvak::write_u32(rdram.data(), 0x80300004, 0x3F800000);
    // A marker just past the record, there to reveal a write that escapes it.
    tolvak::write_u32(rdram.data(), 0x80300008, 0xA5A5A5A5);

    // Eight bytes cover the first two words only. The KSEG1 pointer must reach the words written
    // above through KSEG0.
    const std::optional<GuestRecord> uncached = GuestRecord::at(rdram.data(), 0xA0300000, 8);
    ASSERT_TRUE(uncached);
    EXPECT_EQ(uncached->u32(0), 0x11223344u);
    // Offset 0 is the high half of the guest's word, whatever order the host stores its bytes in.
    EXPECT_EQ(uncached->u16(0), 0x1122u);
    EXPECT_EQ(uncached->u16(2), 0x3344u);
    EXPECT_EQ(uncached->s16(0), 0x1122);
    EXPECT_EQ(uncached->u8(0), 0x11u);
    EXPECT_EQ(uncached->u8(3), 0x44u);
    // 0x3F800000 is the bit pattern of 1.0f.
    EXPECT_EQ(uncached->f32(4), 1.0f);
    EXPECT_EQ(uncached->u32(8), 0u) << "past the record";
    // Offset 2 lies inside the record, so the zero comes from alignment alone.
    EXPECT_EQ(uncached->u32(2), 0u) << "a misaligned word";
    EXPECT_EQ(uncached->u16(1), 0u) << "a misaligned halfword";

    // The two accepted writes change 0x11223344 first to 0x11993344 and then to 0x11997788.
    uncached->set_u8(1, 0x99);
    uncached->set_u16(2, 0x7788);
    // This write and the next two must be dropped: offset 6 is misaligned and runs past byte 8,
    // offset 8 starts past the end, and offset 7 is odd and runs over.
    uncached->set_u32(6, 0xFFFFFFFF);
    uncached->set_u32(8, 0xFFFFFFFF);
    uncached->set_u16(7, 0xFFFF);
    uncached->set_f32(4, -2.0f);
    EXPECT_EQ(tolvak::read_u32(rdram.data(), 0x80300000), 0x11997788u);
    // 0xC0000000 is -2.0f, so the refused word write at offset 6 left no trace here.
    EXPECT_EQ(tolvak::read_u32(rdram.data(), 0x80300004), 0xC0000000u);
    EXPECT_EQ(tolvak::read_u32(rdram.data(), 0x80300008), 0xA5A5A5A5u) << "the word after the record";
}

TEST(WeaponFamily, VariantsCountAsTheirBaseItem) {
    // Pairs of variant and base; an item that is not listed as a variant must map to itself.
    const std::pair<std::uint8_t, std::uint8_t> variants[] = {{2, 1},   {5, 4},   {7, 6},   {12, 11},
                                                              {19, 18}, {21, 20}, {25, 24}, {29, 28}};
    // The counter is wider than a byte because a std::uint8_t would wrap from 255 to 0 and the
    // loop would not end.
    for (unsigned item = 0; item < 256; ++item) {
        std::uint8_t expected = static_cast<std::uint8_t>(item);
        for (const auto& [variant, base] : variants) {
            if (variant == item) {
                expected = base;
            }
        }
        EXPECT_EQ(modern_input::weapon_family(static_cast<std::uint8_t>(item)), expected) << item;
    }
}

} // namespace
} // namespace jorvo
