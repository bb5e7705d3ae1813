// The HLE and LLE walks, the command budget, microcode selection and every
// failure the walks raise, on hand-assembled command lists.

#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>
#include <random>
#include <vector>

#include "display_list_fixture.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/gbi.hpp"

namespace XELU::testing {
namespace {

// Runs hand-built command lists through the interpreter's two walks and checks which commands
// reached a handler, what state was left behind and which failure was raised. Small hooks put in
// the microcode tables write what they see into the global seen, which the fixture's constructor
// clears before a test starts. HLE tests write commands into emulated memory and start at an
// address there, while LLE tests pass a span of a host vector, so a command can be cut between two
// calls. The microcode tests at the end swap in random text and data segments with registered
// hashes and check how a family is chosen, kept and reset.
constexpr uint8_t Record = 0x01;    // records its second word
constexpr uint8_t TwoWords = 0x02;  // records its second word, consumes the next command
constexpr uint8_t Countdown = 0x03; // repeats itself until the count reaches its second word
constexpr uint8_t Branch = 0x04;    // continues at the RDRAM address in its second word
constexpr uint8_t End = 0x05;       // ends the list

// What the handlers saw; reset by each test.
struct Seen {
    std::vector<uint32_t> words;
    std::vector<std::vector<uint32_t>> rdpCommands;
    uint64_t countdown = 0;
    int resets = 0;
    int loadResets = 0;
    int extended = 0;
    uint32_t counted = 0;
};

// Global because the hooks are plain functions with no access to the fixture.
Seen seen;

void recordHandler(State*, DisplayList** dl) { seen.words.push_back((*dl)->w1); }

// Moving *dl forward inside the handler is what consumes the second command: the walk takes its
// next step from wherever the handler leaves the pointer.
void twoWordsHandler(State* state, DisplayList** dl) {
    seen.words.push_back((*dl)->w1);
    state->advanceDisplayList(*dl, 1);
    seen.words.push_back((*dl)->w1);
}

// Counts before comparing, so the command runs exactly as many times as its second word says. With
// 3, the runs counted 1 and 2 repeat and the third falls through to the next command.
void countdownHandler(State* state, DisplayList** dl) {
    seen.countdown++;
    if (seen.countdown < (*dl)->w1) {
        // displayListBefore takes an RDRAM offset, so the host pointer is turned back into one by
        // subtracting the RDRAM base.
        const uint32_t self = uint32_t(reinterpret_cast<uint8_t*>(*dl) - state->rdram);
        *dl = state->displayListBefore(self);
    }
}

// The walk steps forward once after a handler returns, so the pointer is left one command before
// the target; pointing at the target itself would skip its first command.
void branchHandler(State* state, DisplayList** dl) { *dl = state->displayListBefore((*dl)->w1); }

// A null pointer is the walk's signal to stop.
void endHandler(State*, DisplayList** dl) { *dl = nullptr; }

void extendedHandler(State*, DisplayList**) { seen.extended++; }

// An RDP command: records its words, as many as its length gives.
void rdpHandler(State* state, DisplayList** dl) {
    // Masking with 0x3F drops the top two bits of the command byte, so 0xC8 and 0x08 give the same
    // length. The words are still recorded unmasked.
    const uint32_t opcode = ((*dl)->w0 >> 24) & 0x3F;
    const uint32_t words = state->rdp->commandLengths[opcode];
    std::vector<uint32_t> command;
    for (uint32_t i = 0; i < words; i++) {
        command.push_back((*dl)[i].w0);
        command.push_back((*dl)[i].w1);
    }

    seen.rdpCommands.push_back(command);
}

// Keeps a bare count, since the budget test sends over a million commands and storing their words
// would be wasteful.
void countHandler(State*, DisplayList**) { seen.counted++; }

void resetHandler(State*) { seen.resets++; }

void loadResetHandler(State*) { seen.loadResets++; }

// Puts the command byte in the top 8 bits and cuts low to 24 bits so it can't spill into it:
// w0(0x24) is 0x24000000.
uint32_t w0(uint8_t byte, uint32_t low = 0) { return (uint32_t(byte) << 24) | (low & 0xFFFFFF); }

class InterpreterTest : public DisplayListTest {
protected:
    // Returns a reference into the interpreter's own table, so a hook stored through it is what
    // the walk dispatches to.
    GBI& family() { return interpreter.gbiManager.gbis[uint32_t(MicrocodeFamily::F3DEX2)]; }
    GBI& rdpFamily() { return interpreter.gbiManager.gbis[uint32_t(MicrocodeFamily::RDP)]; }

    InterpreterTest() {
        // seen outlives a single test, so without this the counts of an earlier test would leak
        // into the next.
        seen = Seen();
        family().map[Record] = recordHandler;
        family().map[TwoWords] = twoWordsHandler;
        family().map[Countdown] = countdownHandler;
        family().map[Branch] = branchHandler;
        family().map[End] = endHandler;
        // Called before the RDP hooks go in, so nothing it does to the table can replace them.
        rdp().setGBI();
        for (uint32_t opcode : {0x08u, 0x0Fu, 0x24u, 0x29u}) {
            rdpFamily().map[opcode] = rdpHandler;
        }

        rdpFamily().map[0x3F] = countHandler;
    }

    void runHLE(uint32_t address) {
        // Selects the family on every call, which is why tests of a missing microcode call
        // processDisplayLists directly.
        interpreter.currentGBI = &family();
        interpreter.processDisplayLists(address, memory.at(address));
    }

    // RDP commands live in their own host buffer, as a submission span does.
    std::vector<DisplayList> rdpCommand(uint8_t opcode, uint32_t words, uint32_t tag) {
        std::vector<DisplayList> command(words);
        for (uint32_t i = 0; i < words; i++) {
            // Makes every word recognizable, so a lost, repeated or misplaced one shows up in a
            // comparison. Tag 7, word 3 of opcode 0x0F gives 0x0F000703 and 703. The index has 8
            // bits to itself, enough for the 22 words of the longest command used.
            command[i] = {(uint32_t(opcode) << 24) | (tag << 8) | i, tag * 100 + i};
        }

        return command;
    }

    // Lays the words out in the order rdpHandler records them, so the two can be compared
    // directly.
    std::vector<uint32_t> flat(const std::vector<DisplayList>& command) {
        std::vector<uint32_t> words;
        for (const DisplayList& dl : command) {
            words.push_back(dl.w0);
            words.push_back(dl.w1);
        }

        return words;
    }

    // first and end count 8-byte commands, not bytes, and end is exclusive.
    void runLLE(uint32_t address, std::vector<DisplayList>& span, size_t first, size_t end) {
        interpreter.processRDPLists(address, span.data() + first, span.data() + end);
    }
};

TEST_F(InterpreterTest, HLEWalkDispatchesByCommandByteUntilTheEnd) {
    memory.command(0x100, w0(Record), 11);
    memory.command(0x108, w0(TwoWords), 12);
    memory.command(0x110, w0(0x99), 13); // consumed by the command before
    memory.command(0x118, w0(Branch), 0x200);
    memory.command(0x120, w0(Record), 99); // skipped by the branch
    memory.command(0x200, w0(Record), 14);
    memory.command(0x208, w0(End), 0);
    // Set by hand so the walk has something to clear.
    state.rdramCheckPending = true;
    runHLE(0x100);

    // 14 straight after 13 shows that the walk resumed at 0x118 after the two-word command, then
    // followed the branch.
    EXPECT_EQ(seen.words, (std::vector<uint32_t>{11, 12, 13, 14}));
    EXPECT_EQ(state.displayListCount, 1u);
    EXPECT_EQ(state.displayListAddress, 0x100u);
    EXPECT_FALSE(state.rdramCheckPending) << "the walk brings framebuffers from RDRAM up to date first";
}

TEST_F(InterpreterTest, NullFirstCommandEndsTheWalkButCountsTheList) {
    interpreter.currentGBI = &family();
    // The address is reported from the first argument alone, as there is no command pointer to
    // derive it from.
    interpreter.processDisplayLists(0x340, nullptr);
    EXPECT_EQ(state.displayListCount, 1u);
    EXPECT_EQ(state.displayListAddress, 0x340u);
    EXPECT_TRUE(seen.words.empty());
}

TEST_F(InterpreterTest, CommandBudgetAllowsExactlyOneMebiCommands) {
    // The countdown command runs budget - 1 times, then the end command is
    // the budget's last command.
    memory.command(0x100, w0(Countdown), interpreter.commandBudget - 1);
    memory.command(0x108, w0(End), 0);
    runHLE(0x100);
    EXPECT_EQ(seen.countdown, interpreter.commandBudget - 1);

    // One more makes the end command the 1,048,577th.
    seen.countdown = 0;
    memory.command(0x100, w0(Countdown), interpreter.commandBudget);
    expectFailure([&] { runHLE(0x100); }, "display-list command budget exhausted (possible branch loop)");
    // The full count shows two things: the budget starts afresh with each walk, and the failure
    // comes before the excess command is dispatched.
    EXPECT_EQ(seen.countdown, interpreter.commandBudget);
}

TEST_F(InterpreterTest, ListBranchingIntoItselfExhaustsTheBudget) {
    memory.command(0x100, w0(Record), 1);
    memory.command(0x108, w0(Branch), 0x100);
    // Pins the actual limit, because the other budget checks are written relative to this member
    // and would pass with another value.
    EXPECT_EQ(interpreter.commandBudget, 0x100000u);
    expectFailure([&] { runHLE(0x100); }, "display-list command budget exhausted (possible branch loop)");
    // A lap is two commands, one Record and one Branch, so 1,048,576 commands make 524,288
    // records.
    EXPECT_EQ(seen.words.size(), interpreter.commandBudget / 2);
}

TEST_F(InterpreterTest, HLEFailures) {
    memory.command(0x100, w0(0x77), 0);
    // The address in the message is decimal.
    EXPECT_EQ(failureOf([&] { runHLE(0x100); }), "XELU display list 256: unrecognized HLE opcode");

    // Walking off the end of RDRAM.
    memory.command(MemorySize - 8, w0(Record), 1);
    // The record occupies the last 8 bytes of memory, so the step after it leaves RDRAM.
    expectFailure([&] { runHLE(MemorySize - 8); }, "RDRAM payload is outside the host-provided memory span");

    interpreter.currentGBI = nullptr;
    expectFailure([&] { interpreter.processDisplayLists(0x100, memory.at(0x100)); },
                  "unsupported or missing HLE microcode");
}

TEST_F(InterpreterTest, ExtendedOpcodeGoesToTheExtendedDispatcherInBothWalks) {
    interpreter.extendedFunction = extendedHandler;
    // Record already has a handler in the family's table, so the empty words below prove that the
    // extended opcode takes precedence over it.
    state.enableExtendedGBI(Record);
    memory.command(0x100, w0(Record), 1);
    memory.command(0x108, w0(End), 0);
    runHLE(0x100);
    EXPECT_EQ(seen.extended, 1);
    EXPECT_TRUE(seen.words.empty());

    // In an LLE span the extended opcode takes one word even where the RDP
    // command of that opcode is longer.
    state.enableExtendedGBI(0x24);
    // The table gives 0x24 two words, but one is supplied. If the walk used that length it would
    // swallow the 0x29 command behind it and rdpCommands would stay empty.
    std::vector<DisplayList> span = rdpCommand(0x24, 1, 1);
    const std::vector<DisplayList> next = rdpCommand(0x29, 1, 2);
    span.insert(span.end(), next.begin(), next.end());
    runLLE(0x800, span, 0, span.size());
    // One call from the HLE walk above plus one from this span.
    EXPECT_EQ(seen.extended, 2);
    ASSERT_EQ(seen.rdpCommands.size(), 1u);
    EXPECT_EQ(seen.rdpCommands[0], flat(next));

    state.disableExtendedGBI();
    EXPECT_EQ(interpreter.extendedOpCode, 0);
}

TEST_F(InterpreterTest, LLESpanRunsCommandsOfTheirLengths) {
    std::vector<DisplayList> span;
    std::vector<std::vector<uint32_t>> expected;
    // Mixes short and long commands so that a wrong step would misread the next one. The tags are
    // the span's size so far, 0, 1, 5 and 7, so no two commands look alike.
    for (const auto& [opcode, words] :
         std::vector<std::pair<uint8_t, uint32_t>>{{0x29, 1}, {0x08, 4}, {0x24, 2}, {0x0F, 22}}) {
        // The top two bits of the command byte are not part of the opcode.
        const std::vector<DisplayList> command = rdpCommand(uint8_t(opcode | 0xC0), words, uint32_t(span.size()));
        expected.push_back(flat(command));
        span.insert(span.end(), command.begin(), command.end());
    }

    runLLE(0x4000, span, 0, span.size());
    EXPECT_EQ(seen.rdpCommands, expected);
    EXPECT_EQ(state.displayListAddress, 0x4000u);
    EXPECT_EQ(state.lleSpanBytes, 0u) << "the submission span is put back";
}

TEST_F(InterpreterTest, CommandCutAtTheEndOfASpanCompletesInTheNextOne) {
    const std::vector<DisplayList> triangle = rdpCommand(0x0F, 22, 7);
    const std::vector<DisplayList> after = rdpCommand(0x29, 1, 8);
    std::vector<DisplayList> all = triangle;
    all.insert(all.end(), after.begin(), after.end());

    // 5 words, then 3 (still short: nothing runs), then the rest and one more.
    runLLE(0x100, all, 0, 5);
    runLLE(0x100, all, 5, 8);
    EXPECT_TRUE(seen.rdpCommands.empty());
    // 5 + 3 = 8 words of 8 bytes are held, leaving 176 - 64 = 112 bytes of the 22-word command to
    // come.
    EXPECT_EQ(rdp().pendingCommandHeld, 64u);
    EXPECT_EQ(rdp().pendingCommandMissing, 22u * 8 - 64);

    // Supplies the remaining 14 words and a whole one-word command, which must run from the span
    // after the joined one.
    runLLE(0x100, all, 8, all.size());
    ASSERT_EQ(seen.rdpCommands.size(), 2u);
    EXPECT_EQ(seen.rdpCommands[0], flat(triangle));
    EXPECT_EQ(seen.rdpCommands[1], flat(after));
    EXPECT_EQ(rdp().pendingCommandMissing, 0u);

    // A reset drops a pending command.
    runLLE(0x100, all, 0, 2);
    rdp().reset();
    EXPECT_EQ(rdp().pendingCommandHeld, 0u);
    EXPECT_EQ(rdp().pendingCommandMissing, 0u);
}

TEST_F(InterpreterTest, EmptySpanDoesNothing) {
    std::vector<DisplayList> span = rdpCommand(0x29, 1, 1);
    // Both ends are equal but not null, which is a valid span; the list is still counted.
    runLLE(0x100, span, 0, 0);
    EXPECT_TRUE(seen.rdpCommands.empty());
    EXPECT_EQ(state.displayListCount, 1u);
}

TEST_F(InterpreterTest, LLEFailures) {
    std::vector<DisplayList> span = rdpCommand(0x29, 4, 1);
    DisplayList* begin = span.data();
    // Repeats the span check after each failure, since an exception must not leave the interpreter
    // believing a submission is in progress.
    const auto expectSpanFailure = [&](const std::function<void()>& operation, const char* reason) {
        expectFailure(operation, reason);
        EXPECT_EQ(state.lleSpanBytes, 0u) << "the submission span is put back after: " << reason;
    };

    expectSpanFailure([&] { interpreter.processRDPLists(0x10, begin + 2, begin + 1); }, "invalid LLE command span");
    expectSpanFailure([&] { interpreter.processRDPLists(0x10, nullptr, begin); }, "invalid LLE command span");
    expectSpanFailure([&] { interpreter.processRDPLists(0x10, begin, nullptr); }, "invalid LLE command span");
    expectSpanFailure(
        [&] {
            // 12 bytes is one and a half commands, so the span does not hold a whole number of
            // them.
            interpreter.processRDPLists(0x10, begin,
                                        reinterpret_cast<DisplayList*>(reinterpret_cast<uint8_t*>(begin) + 12));
        },
        "invalid LLE command span");

    // Id 0x31 is no RDP command.
    span[0].w0 = w0(0x31);
    expectSpanFailure([&] { runLLE(0x10, span, 0, 1); }, "unrecognized RDP opcode");

    span[0].w0 = w0(0x29);
    for (uint8_t length : {uint8_t(0), uint8_t(33)}) {
        rdp().commandLengths[0x29] = length;
        expectSpanFailure([&] { runLLE(0x10, span, 0, 1); }, "invalid RDP command length");
    }

    // The loop left the length at 33, which would keep the opcode invalid for the next case.
    rdp().commandLengths[0x29] = 1;
    // Set by hand: whole 8-byte words never leave 250 bytes held, and 250 + 8 is not a whole
    // number of words either.
    rdp().pendingCommandHeld = 250;
    rdp().pendingCommandMissing = 8;
    expectSpanFailure([&] { runLLE(0x10, span, 0, 1); }, "invalid pending RDP command payload");
    rdp().pendingCommandHeld = 0;
    rdp().pendingCommandMissing = 0;

    // A command completed from the pending buffer whose opcode has no handler.
    span[0].w0 = w0(0x01);
    rdp().commandLengths[0x01] = 2;
    // Holds the first of two words without dispatching, so the missing handler goes unnoticed
    // until the second call. The second word still carries 0x29 in its top byte, but as payload it
    // is not read as an opcode.
    runLLE(0x10, span, 0, 1);
    expectSpanFailure([&] { runLLE(0x10, span, 1, 2); }, "unrecognized RDP opcode");
    rdp().reset();

    // Comes last because the cases above need this table.
    rdp().gbi = nullptr;
    expectSpanFailure([&] { runLLE(0x10, span, 0, 1); }, "unsupported or missing RDP microcode");
}

TEST_F(InterpreterTest, RDPCommandBudget) {
    // One command more than the budget, so the same span serves both sides of the limit: whole it
    // fails, and without its first command it fits exactly.
    std::vector<DisplayList> span(size_t(interpreter.commandBudget) + 1, DisplayList{w0(0x3F), 0});
    expectFailure([&] { runLLE(0x10, span, 0, span.size()); }, "RDP command budget exhausted");
    EXPECT_EQ(seen.counted, interpreter.commandBudget);

    seen.counted = 0;
    runLLE(0x10, span, 1, span.size());
    EXPECT_EQ(seen.counted, interpreter.commandBudget);
}

// A microcode whose segment starts are registered under one build.
class MicrocodeSelectionTest : public InterpreterTest {
protected:
    static constexpr uint32_t Text = 0x2000;
    static constexpr uint32_t Data = 0x4000;
    static constexpr uint32_t SignatureBytes = 0x100;

    MicrocodeSelectionTest() {
        std::mt19937 random(uint32_t(::testing::UnitTest::GetInstance()->random_seed()) + 17);
        // Fills 4 KiB at each place, well beyond the 256 signed bytes, so an address further in
        // holds different bytes with no registered hash.
        for (uint32_t a = 0; a < 0x1000; a++) {
            memory.byte(Text + a, uint8_t(random()));
            memory.byte(Data + a, uint8_t(random()));
        }

        const GBIInstance* build = findMicrocodeBuild("F3DEX2.fifo 2.08");
        // Hashes the bytes as they now stand in memory, so the fill has to come first. Both
        // segments are registered for the same build.
        registerMicrocodeSegment(GBISegmentKind::Text, SignatureBytes,
                                 XXH3_64bits(memory.data() + Text, SignatureBytes), build);
        registerMicrocodeSegment(GBISegmentKind::Data, SignatureBytes,
                                 XXH3_64bits(memory.data() + Data, SignatureBytes), build);
        // The family's table counts as set up, so identification keeps these
        // hooks instead of filling the family's own commands.
        family().ucode = MicrocodeFamily::F3DEX2;
        family().reset = resetHandler;
        family().resetFromLoad = loadResetHandler;
        // The constants the RSP takes from the F3DEX2 family.
        family().constants = {{F3DENUM::MTX_PROJECTION, 4}, {F3DENUM::MTX_LOAD, 2},
                              {F3DENUM::MTX_PUSH, 1},       {F3DENUM::SHADING_SMOOTH, 0x200000},
                              {F3DENUM::CULL_FRONT, 0x200}, {F3DENUM::CULL_BACK, 0x400},
                              {F3DENUM::CULL_BOTH, 0x600}};
    }
};

TEST_F(MicrocodeSelectionTest, TaskSelectsTheFamilyOnceAndRunsItsReset) {
    // The addresses are masked to an 8-byte aligned offset in 16 MiB.
    interpreter.loadUCodeGBI(0x80000000u | Text | 7, Data, true);
    EXPECT_EQ(interpreter.currentGBI, &family());
    // 0x80002007 loses its high bits and its low three bits, leaving 0x2000.
    EXPECT_EQ(interpreter.ucodeTextAddress, Text);
    EXPECT_EQ(seen.resets, 1);
    EXPECT_EQ(state.rsp->cullBothMask, 0x600u) << "the RSP takes the family's constants";

    // The same addresses keep the selection without hashing again: bytes
    // that no longer match change nothing.
    memory.byte(Text, uint8_t(memory.byteAt(Text) ^ 0xFF));
    interpreter.loadUCodeGBI(Text, Data, true);
    EXPECT_EQ(interpreter.currentGBI, &family());
    // Keeping the selection does not skip the reset, which runs for each task.
    EXPECT_EQ(seen.resets, 2);
    EXPECT_EQ(seen.loadResets, 0);
}

TEST_F(MicrocodeSelectionTest, UnknownMicrocodeFailsTheNextListAndIsNotLookedUpAgain) {
    // The data segment still matches a registered one, so this shows that a match on data alone
    // does not select a family.
    const uint32_t unknownText = Text + 0x800;
    interpreter.loadUCodeGBI(unknownText, Data, true);
    EXPECT_EQ(interpreter.currentGBI, nullptr);
    memory.command(0x100, w0(End), 0);
    expectFailure([&] { interpreter.processDisplayLists(0x100, memory.at(0x100)); },
                  "unsupported or missing HLE microcode");

    // Known bytes at the cached addresses are not hashed: still unknown.
    for (uint32_t a = 0; a < SignatureBytes; a++) {
        memory.byte(unknownText + a, memory.byteAt(Text + a));
    }

    interpreter.loadUCodeGBI(unknownText, Data, true);
    EXPECT_EQ(interpreter.currentGBI, nullptr);
    EXPECT_EQ(seen.resets, 0);
}

TEST_F(MicrocodeSelectionTest, MicrocodeLoadMidListClosesTheDrawCallAndRunsTheLoadReset) {
    rdp().setColorImage(0, 2, 320, 0x10000);
    // Bits 20-21 set to 3 select the fill cycle, so the rectangle is drawn in the colour image's
    // fill mode.
    rdp().setOtherMode(0x00300000, 0);
    rdp().fillRect(0, 0, 64, 64);
    // Makes sure a draw call is open, with the rectangle as two triangles; otherwise the checks
    // after the load would prove nothing.
    ASSERT_EQ(state.drawing.drawCall.triangleCount, 2u);
    const uint32_t callsBefore = workload().callCount;

    // The last argument tells a load inside a list from the start of a task: false runs
    // resetFromLoad, true runs reset.
    interpreter.loadUCodeGBI(Text, Data, false);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 0u);
    EXPECT_EQ(workload().callCount, callsBefore + 1);
    EXPECT_EQ(seen.loadResets, 1);
    EXPECT_EQ(seen.resets, 0);
}

} // namespace
} // namespace XELU::testing
