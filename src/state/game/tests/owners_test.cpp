// The game-feature owners section over owners that record what is done to
// them: the section's layout, the payload bound on both sides, the refusals
// of a damaged section, and the order of prepares, commits and destruction.
#include "jorvo/state/game/save_state_game.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/modern_input/input_glue.hpp"
#include "jorvo/progress/storage_state.hpp"
#include "jorvo/prompts/prompts.hpp"
#include "jorvo_test/thrown.hpp"

namespace jorvo::state {
namespace {

using Bytes = std::vector<std::uint8_t>;
using jorvo_test::runtime_error_of;

constexpr std::size_t mib = 1'048'576;

// What the fake owners did, in order: "capture k", "prepare k", "commit k",
// "destroy k".
std::vector<std::string> calls;
// What fake owner k captures, and the text its prepare throws (none when
// empty).
std::array<Bytes, 6> payloads;
std::array<std::string, 6> prepare_refusals;
// Thrown by the capture of owner 5, the last in the table, unless empty.
std::string capture_refusal;

// What fake_prepare() hands out: its commit and its destruction are written to calls. The commit
// entry ends with the payload's size, so a test can see that each owner got its own bytes: owner 3
// with six bytes writes "commit 3 6".
class Recorded final : public PreparedOwner {
public:
    Recorded(int owner, Bytes payload) : owner_(owner), payload_(std::move(payload)) {}
    ~Recorded() override { calls.push_back("destroy " + std::to_string(owner_)); }
    void commit() override {
        calls.push_back("commit " + std::to_string(owner_) + " " + std::to_string(payload_.size()));
    }

private:
    int owner_;
    Bytes payload_;
};

// The owner's number is a template argument because the table takes plain functions, which cannot
// carry a number of their own.
template <int k>
Bytes fake_capture(std::uint8_t*) {
    calls.push_back("capture " + std::to_string(k));
    if (k == 5 && !capture_refusal.empty()) {
        throw std::runtime_error(capture_refusal);
    }
    return payloads[k];
}

template <int k>
std::unique_ptr<PreparedOwner> fake_prepare(std::span<const std::uint8_t> payload) {
    // Written down before the refusal, so an owner that refuses shows a "prepare" but no
    // "destroy": no Recorded was made for it.
    calls.push_back("prepare " + std::to_string(k));
    if (!prepare_refusals[k].empty()) {
        throw std::runtime_error(prepare_refusals[k]);
    }
    // The payload is copied, so the prepared owner does not depend on the section's bytes staying
    // alive.
    return std::make_unique<Recorded>(k, Bytes(payload.begin(), payload.end()));
}

const StateOwners fakes{{
    {fake_capture<0>, fake_prepare<0>},
    {fake_capture<1>, fake_prepare<1>},
    {fake_capture<2>, fake_prepare<2>},
    {fake_capture<3>, fake_prepare<3>},
    {fake_capture<4>, fake_prepare<4>},
    {fake_capture<5>, fake_prepare<5>},
}};

// Lowest byte first, whatever the machine's own order: 552, which is 0x228, becomes 28 02 00 00.
void put_word(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A section written by hand: schema, count, then each payload with its
// length.
Bytes section(std::uint32_t schema, std::uint32_t count, const std::vector<Bytes>& records) {
    Bytes bytes;
    put_word(bytes, schema);
    // Written as given and not taken from records, so a test can announce six owners and supply
    // two or none.
    put_word(bytes, count);
    for (const Bytes& record : records) {
        put_word(bytes, static_cast<std::uint32_t>(record.size()));
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

// The entries for several owners in the order given: "destroy" with {1, 0} gives "destroy 1",
// "destroy 0".
std::vector<std::string> sequence(const char* verb, std::initializer_list<int> owners) {
    std::vector<std::string> out;
    for (const int k : owners) {
        out.push_back(std::string(verb) + " " + std::to_string(k));
    }
    return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fakes share their state through globals, so all of it is reset before each test.
class OwnersSection : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        // The sizes are 5, 0, 4, 6, 552 and 4 bytes; the empty one checks that an owner with
        // nothing to save still keeps its place in the section.
        payloads = {Bytes{1, 0, 0, 0, 0xAA}, Bytes{},       Bytes{2, 0, 0, 0},
                    Bytes{3, 0, 0, 0, 7, 7}, Bytes(552, 4), Bytes{5, 0, 0, 0}};
        prepare_refusals = {};
        capture_refusal.clear();
    }
};

TEST_F(OwnersSection, CaptureWritesTheSixPayloadsInTableOrder) {
    const Bytes captured = detail::capture_enhancements(nullptr, fakes);
    EXPECT_EQ(calls, sequence("capture", {0, 1, 2, 3, 4, 5}));
    // The expected section has 8 bytes of header, six lengths of 4 bytes and 571 bytes of payload,
    // 603 in all.
    EXPECT_EQ(captured, section(1, 6, {payloads.begin(), payloads.end()}));
}

// 1,048,576 bytes pass and one more is refused. The bound is checked at capture so that a save
// cannot produce a section its own restore would turn down. An empty text from runtime_error_of()
// means nothing was thrown.
TEST_F(OwnersSection, CaptureRefusesAPayloadThatARestoreWouldRefuse) {
    payloads[3] = Bytes(mib, 3);
    EXPECT_EQ(runtime_error_of([] { detail::capture_enhancements(nullptr, fakes); }), "");
    payloads[3] = Bytes(mib + 1, 3);
    EXPECT_EQ(runtime_error_of([] { detail::capture_enhancements(nullptr, fakes); }), "Oversized state owner");
}

// Owner 5 comes last, so five captures have already succeeded when it throws; its text must still
// reach the caller unchanged.
TEST_F(OwnersSection, AnOwnersRefusalToCaptureIsTheFailure) {
    capture_refusal = "Input prompts are not at their completed frame boundary";
    EXPECT_EQ(runtime_error_of([] { detail::capture_enhancements(nullptr, fakes); }), capture_refusal);
}

TEST_F(OwnersSection, RestoreCommitsInTableOrderAndDestroysInReverse) {
    const Bytes bytes = detail::capture_enhancements(nullptr, fakes);
    calls.clear();
    {
        // The constructor prepares all six owners and commits none. The inner braces end its life
        // before the final check, and calls is emptied between stages so that each expectation
        // sees its own stage alone.
        PreparedEnhancements prepared(bytes, fakes);
        EXPECT_EQ(calls, sequence("prepare", {0, 1, 2, 3, 4, 5}));
        calls.clear();
        prepared.commit();
        EXPECT_EQ(calls, (std::vector<std::string>{"commit 0 5", "commit 1 0", "commit 2 4", "commit 3 6",
                                                   "commit 4 552", "commit 5 4"}));
        calls.clear();
    }
    EXPECT_EQ(calls, sequence("destroy", {5, 4, 3, 2, 1, 0}));
}

TEST_F(OwnersSection, PayloadOfExactlyTheBoundRestores) {
    std::vector<Bytes> records(6);
    records[0] = Bytes(mib, 9);
    const Bytes bytes = section(1, 6, records);
    EXPECT_EQ(runtime_error_of([&] { PreparedEnhancements prepared(bytes, fakes); }), "");
    // Shows that the large payload got as far as its owner.
    EXPECT_EQ(calls.front(), "prepare 0");
}

// One section that must be refused, with the error text expected. An empty calls list means the
// refusal came before any owner was prepared.
struct Damaged {
    const char* label;
    Bytes bytes;
    const char* text;
    std::vector<std::string> calls; // what the owners saw
};

std::vector<Damaged> damaged_sections() {
    const std::vector<Bytes> empty(6);
    // Complete but for one extra byte, which is noticed only after the sixth owner, so all six
    // have been prepared and must be destroyed again.
    Bytes trailing = section(1, 6, empty);
    trailing.push_back(0);
    // Two empty payloads, then a length of 5 with only 4 bytes behind it: owners 0 and 1 are
    // prepared before the third length is refused.
    Bytes beyond = section(1, 6, std::vector<Bytes>(2));
    put_word(beyond, 5);
    beyond.insert(beyond.end(), 4, 0);
    Bytes oversized = section(1, 6, {});
    put_word(oversized, mib + 1);
    // The whole payload is present, followed by five zero lengths of 4 bytes, so the section is
    // sound except for its size and only the 1 MiB bound can refuse it.
    oversized.insert(oversized.end(), mib + 1 + 4 * 5, 0);
    return {
        {"three bytes", Bytes{1, 0, 0}, "Truncated save-state section", {}},
        {"schema only", Bytes{1, 0, 0, 0}, "Truncated save-state section", {}},
        {"schema 2", section(2, 6, empty), "Incompatible gameplay state schema", {}},
        {"header alone", section(1, 6, {}), "Truncated save-state section", {}},
        {"five owners", section(1, 5, {empty.begin(), empty.begin() + 5}), "Incompatible gameplay state schema", {}},
        {"seven owners", section(1, 7, std::vector<Bytes>(7)), "Incompatible gameplay state schema", {}},
        {"extent over 1 MiB", oversized, "Invalid state owner extent", {}},
        {"extent beyond the bytes left", beyond, "Invalid state owner extent",
         concat(sequence("prepare", {0, 1}), sequence("destroy", {1, 0}))},
        {"a byte after the sixth owner", trailing, "Trailing save-state section data",
         concat(sequence("prepare", {0, 1, 2, 3, 4, 5}), sequence("destroy", {5, 4, 3, 2, 1, 0}))},
    };
}

class OwnersSectionDamaged : public OwnersSection, public ::testing::WithParamInterface<Damaged> {};

INSTANTIATE_TEST_SUITE_P(Refusals, OwnersSectionDamaged, ::testing::ValuesIn(damaged_sections()), [](const auto& info) {
    std::string name = info.param.label;
    for (char& c : name) {
        // GoogleTest accepts only letters, digits and underscores here, so "schema 2" becomes
        // "schema_2"; labels must still differ after that. The cast keeps a negative char from
        // std::isalnum, which is undefined for it.
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

TEST_P(OwnersSectionDamaged, RefusesAndCommitsNothing) {
    EXPECT_EQ(runtime_error_of([] { PreparedEnhancements prepared(GetParam().bytes, fakes); }), GetParam().text);
    // No expected list holds a "commit", so comparing the whole of calls also proves that nothing
    // was committed.
    EXPECT_EQ(calls, GetParam().calls);
}

// Owners 4 and 5 are never asked, and owner 3 has nothing to destroy, which leaves 2, 1 and 0 to
// go in reverse.
TEST_F(OwnersSection, AnOwnersRefusalDestroysTheOwnersPreparedBeforeIt) {
    prepare_refusals[3] = "Invalid weapon state schema";
    const Bytes bytes = section(1, 6, std::vector<Bytes>(6));
    EXPECT_EQ(runtime_error_of([&] { PreparedEnhancements prepared(bytes, fakes); }), "Invalid weapon state schema");
    EXPECT_EQ(calls, concat(sequence("prepare", {0, 1, 2, 3}), sequence("destroy", {2, 1, 0})));
}

// A section carries no owner names, only positions, so this order is part of the saved format:
// exchanging two entries would hand each owner the other's bytes from an existing file.
TEST(StateOwners, TheOwnersComeInSectionOrder) {
    const StateOwners& owners = state_owners();
    EXPECT_EQ(owners[0].prepare, &prepare_input);
    EXPECT_EQ(owners[1].prepare, &prepare_grapple);
    EXPECT_EQ(owners[2].prepare, &prepare_health);
    EXPECT_EQ(owners[3].prepare, &prepare_weapons);
    EXPECT_EQ(owners[4].prepare, &prepare_storage);
    EXPECT_EQ(owners[5].prepare, &prepare_prompts);
    EXPECT_EQ(owners[1].capture, &capture_grapple);
    EXPECT_EQ(owners[4].capture, &capture_storage);
    EXPECT_EQ(owners[5].capture, &capture_prompts);
}

} // namespace
} // namespace jorvo::state
