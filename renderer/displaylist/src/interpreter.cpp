/*
 * Walks N64 command lists and hands each command to a handler, either through the table of the
 * current microcode or, for raw RDP spans, through the RDP's own table. setup has to supply the
 * state first, and loadUCodeGBI has to find a table before processDisplayLists can run. Handlers
 * receive the address of the list pointer, so they can branch, consume further commands or end the
 * list by setting it to null. A raw RDP command cut off by the end of its span is kept in the
 * RDP's pending fields and completed by the next processRDPLists call. Both walks stop with a
 * failure when commandBudget runs out.
 */
#include "xelu/displaylist/interpreter.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "xelu/common/console.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU {

namespace {

// Counted in 64-bit words, so 32 means 256 bytes. The longest command the RDP constructor enters
// is 22 words.
constexpr uint32_t MaxRDPCommandWords = 32;

// Drops the top two bits of the command byte, so 0xE4 and 0x24 both give 0x24, the index used by
// commandLengths and the RDP table.
uint32_t rdpOpcode(const DisplayList* dl) { return (dl->w0 >> 24) & 0x3F; }

// Puts the state's LLE span back however the walk leaves.
struct SavedSpan {
    State* state;
    DisplayList* begin;
    uint64_t bytes;

    // The initialisers read the old span before the body overwrites it, which is what the
    // destructor later restores.
    SavedSpan(State* state, DisplayList* newBegin, uint64_t newBytes)
            : state(state), begin(state->lleSpanBegin), bytes(state->lleSpanBytes) {
        state->lleSpanBegin = newBegin;
        state->lleSpanBytes = newBytes;
    }

    ~SavedSpan() {
        state->lleSpanBegin = begin;
        state->lleSpanBytes = bytes;
    }
};

} // namespace

Interpreter::Interpreter() { extendedFunction = gbiManager.getExtendedFunction(); }

// Keeps only the pointer, so the state must outlive its use here. The other methods use it without
// a null test.
void Interpreter::setup(State* state) { this->state = state; }

void Interpreter::loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool fromTask) {
    // A load in mid-list flushes before the table or the reset can change anything. A load at the
    // start of a task doesn't flush.
    if (!fromTask) {
        state->flush();
    }

    // Masked before the comparison, so addresses that differ only outside the DMA range count as
    // the same microcode and aren't looked up again.
    textAddress &= RSPDMAAddressMask;
    dataAddress &= RSPDMAAddressMask;
    if ((textAddress != ucodeTextAddress) || (dataAddress != ucodeDataAddress)) {
        // A pair that failed is remembered too, so it is not hashed again.
        ucodeTextAddress = textAddress;
        ucodeDataAddress = dataAddress;
        try {
            currentGBI = gbiManager.getGBIForUCode(state->rdram, textAddress, dataAddress, state->rdramSize);
        } catch (const std::out_of_range& error) {
            // Microcode addresses come from the game: a span past RDRAM ends
            // the display list like any other malformed input.
            currentGBI = nullptr;
            state->failDisplayList(error.what());
        }

        if (currentGBI != nullptr) {
            state->rsp->setGBI(currentGBI);
        }
    }

    // Runs even when the address pair is unchanged, because a repeated load still has to reset the
    // microcode's state.
    if (currentGBI != nullptr) {
        // Either pointer may be null: S2DEX sets no resetFromLoad.
        void (*reset)(State*) = fromTask ? currentGBI->reset : currentGBI->resetFromLoad;
        if (reset != nullptr) {
            reset(state);
        }
    }
}

void Interpreter::processDisplayLists(uint32_t address, DisplayList* list) {
    if (currentGBI == nullptr) {
        state->failDisplayList("unsupported or missing HLE microcode");
    }

    state->listProcessBegin();
    state->displayListCount++;
    state->displayListAddress = address;
    state->checkRDRAM();
    // An empty list still counts as a display list, and its begin and end calls stay paired.
    if (list == nullptr) {
        state->listProcessEnd();
        return;
    }

    uint32_t count = 0;
    while (true) {
        if (count >= commandBudget) {
            state->failDisplayList("display-list command budget exhausted (possible branch loop)");
        }

        // Has to come before w0 is read, since a branch may have moved the list anywhere.
        state->validateDisplayList(list, 1);
        const uint8_t byte = uint8_t(list->w0 >> 24);
        // Tested before the table, so the extended opcode wins over a microcode handler for the
        // same byte. An extendedOpCode of 0 turns this off.
        if ((extendedOpCode != 0) && (byte == extendedOpCode)) {
            extendedFunction(state, &list);
        } else {
            // A microcode load in mid-list can leave no table.
            if (currentGBI == nullptr) {
                state->failDisplayList("unsupported or missing HLE microcode");
            }

            GBIFunction handler = currentGBI->map[byte];
            if (handler == nullptr) {
                state->failDisplayList("unrecognized HLE opcode");
            }

            handler(state, &list);
        }

        // A handler that ends the list leaves null, which must not be advanced.
        if (list == nullptr) {
            break;
        }

        // Steps past one command, so a handler that consumes several has to leave list on the last
        // one it used. Advancing can also end the list with null.
        state->advanceDisplayList(list, 1);
        if (list == nullptr) {
            break;
        }

        count++;
    }

    state->listProcessEnd();
}

void Interpreter::processRDPLists(uint32_t address, DisplayList* begin, DisplayList* end) {
    if ((begin == nullptr) || (end == nullptr) ||
        (reinterpret_cast<uintptr_t>(end) < reinterpret_cast<uintptr_t>(begin)) ||
        (((reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(begin)) % 8) != 0)) {
        state->failDisplayList("invalid LLE command span");
    }

    const uint64_t spanBytes = reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(begin);
    // Taken only after the span has passed its checks. From here a failure by exception also
    // restores the previous span.
    SavedSpan savedSpan(state, begin, spanBytes);
    state->listProcessBegin();
    state->displayListCount++;
    state->displayListAddress = address;
    state->checkRDRAM();

    RDP* rdp = state->rdp.get();
    const GBI* rdpGBI = rdp->gbi;
    if (rdpGBI == nullptr) {
        state->failDisplayList("unsupported or missing RDP microcode");
    }

    if (spanBytes == 0) {
        state->listProcessEnd();
        return;
    }

    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(begin);
    uint64_t remaining = spanBytes;
    if (rdp->pendingCommandMissing != 0) {
        // Testing the held bytes first keeps the subtraction in the second test from wrapping
        // below zero.
        if ((rdp->pendingCommandHeld > RDP::PendingCommandBytes) ||
            (rdp->pendingCommandMissing > (RDP::PendingCommandBytes - rdp->pendingCommandHeld))) {
            state->failDisplayList("invalid pending RDP command payload");
        }

        // Takes no more than the command still needs. With 48 bytes held and 112 missing, a
        // 40-byte span leaves 88 held and 72 missing, and the call returns to wait for more.
        const uint64_t copied = std::min<uint64_t>(rdp->pendingCommandMissing, remaining);
        std::memcpy(rdp->pendingCommand + rdp->pendingCommandHeld, cursor, copied);
        cursor += copied;
        remaining -= copied;
        if (copied < rdp->pendingCommandMissing) {
            rdp->pendingCommandHeld += uint32_t(copied);
            rdp->pendingCommandMissing -= uint32_t(copied);
            state->listProcessEnd();
            return;
        }

        // The completed command sits in two spans, so the handler gets a joined local copy. It's
        // valid only during that call.
        DisplayList command[RDP::PendingCommandBytes / sizeof(DisplayList)];
        std::memcpy(command, rdp->pendingCommand, sizeof(command));
        GBIFunction handler = rdpGBI->map[rdpOpcode(command)];
        if (handler == nullptr) {
            state->failDisplayList("unrecognized RDP opcode");
        }

        DisplayList* copy = command;
        handler(state, &copy);
        rdp->pendingCommandHeld = 0;
        rdp->pendingCommandMissing = 0;
        // The loop below expects at least one command, so a span used up by the pending command
        // ends here.
        if (remaining == 0) {
            state->listProcessEnd();
            return;
        }
    }

    uint32_t count = 0;
    while (true) {
        if (count >= commandBudget) {
            state->failDisplayList("RDP command budget exhausted");
        }

        DisplayList* dl = reinterpret_cast<DisplayList*>(const_cast<uint8_t*>(cursor));
        state->validateDisplayList(dl, 1);
        const uint32_t opcode = rdpOpcode(dl);
        uint64_t step;
        if ((extendedOpCode != 0) && (opcode == extendedOpCode)) {
            // An operation that consumes the words after it moves the walk
            // past them.
            DisplayList* const at = dl;
            extendedFunction(state, &dl);
            // The extra 8 covers the command itself. If the operation moved dl on by two commands,
            // step is 16 + 8 = 24. When dl is null the value is meaningless, but the null test
            // below leaves before using it.
            step = (reinterpret_cast<uintptr_t>(dl) - reinterpret_cast<uintptr_t>(at)) + 8;
        } else {
            const uint32_t length = rdp->commandLengths[opcode];
            if ((length == 0) || (length > MaxRDPCommandWords)) {
                state->failDisplayList("invalid RDP command length");
            }

            step = uint64_t(length) * 8;
            // The command continues in the next span. Its first part is saved and nothing runs
            // until the rest arrives.
            if (remaining < step) {
                std::memcpy(rdp->pendingCommand, cursor, remaining);
                rdp->pendingCommandHeld = uint32_t(remaining);
                rdp->pendingCommandMissing = uint32_t(step - remaining);
                break;
            }

            GBIFunction handler = rdpGBI->map[opcode];
            if (handler == nullptr) {
                state->failDisplayList("unrecognized RDP opcode");
            }

            // The handler moves a copy, so the walk advances by the table's length whatever the
            // handler does to its pointer.
            DisplayList* copy = dl;
            handler(state, &copy);
        }

        if (dl == nullptr) {
            break;
        }

        // Stops at the end of the span and keeps the unsigned subtraction below from wrapping if a
        // step reaches past it.
        if (remaining <= step) {
            break;
        }

        cursor += step;
        remaining -= step;
        count++;
    }

    state->listProcessEnd();
}

} // namespace XELU
