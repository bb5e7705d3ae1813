/*
 * Maps a block of the size the flattened sections need, copies the relocated code into it and
 * seals it; any step that fails returns an empty block.
 */
#include "code_placement.hpp"

namespace N64Tolvak {

ExecutableBlock place_code(asmjit::CodeHolder& code) {
    using asmjit::kErrorOk;
    if (code.flatten() != kErrorOk || code.resolveUnresolvedLinks() != kErrorOk) {
        return {};
    }
    const std::size_t size = code.codeSize();
    ExecutableBlock block = ExecutableBlock::map(size);
    if (!block) {
        return {};
    }
    // Relocation needs the final address, so it has to follow the mapping.
    if (code.relocateToBase(reinterpret_cast<std::uintptr_t>(block.data())) != kErrorOk ||
        code.copyFlattenedData(block.data(), block.size(), asmjit::CopySectionFlags::kPadTargetBuffer) != kErrorOk) {
        return {};
    }
    const asmjit::Section* text = code.textSection();
    if (!block.seal(static_cast<std::size_t>(text->offset()) + text->realSize())) {
        return {};
    }
    return block;
}

} // namespace N64Tolvak
