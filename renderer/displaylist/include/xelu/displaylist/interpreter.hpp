#pragma once

// Walks HLE display lists and LLE RDP command spans against the state, and
// selects the microcode family of each graphics task. Gfx thread only.

#include <cstdint>

#include "xelu/displaylist/display_list.hpp"
#include "xelu/displaylist/gbi.hpp"

namespace XELU {

class Interpreter {
public:
    State* state = nullptr;
    GBIManager gbiManager;
    // The family selected for HLE lists; null until a microcode is known.
    GBI* currentGBI = nullptr;
    // Command byte that introduces an extended command; 0 when off.
    uint8_t extendedOpCode = 0;
    GBIFunction extendedFunction = nullptr;
    // The most commands one HLE list or one LLE span may execute.
    uint32_t commandBudget = 0x100000;
    // The last microcode address pair looked up, after masking.
    uint32_t ucodeTextAddress = 0;
    uint32_t ucodeDataAddress = 0;

    Interpreter();
    void setup(State* state);
    void loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool fromTask);
    void processDisplayLists(uint32_t address, DisplayList* list);
    void processRDPLists(uint32_t address, DisplayList* begin, DisplayList* end);
};

} // namespace XELU
