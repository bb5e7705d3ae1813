/*
 * Holds the per-opcode knowledge that drives graph building: which opcodes are accepted, which end
 * a block, and which words of an instruction hold ids. Support is a lookup in a table built at
 * compile time, while operand positions come from a switch with range checks behind it. The two
 * are separate, so accepting a new opcode means extending the table and, if it takes id operands,
 * operandLayoutOf as well.
 */
#include "spirv_tables.hpp"

#include <array>

namespace morsk {

namespace {

// Every supported opcode is below this bound.
constexpr std::uint32_t SupportedOpcodeLimit = 512;

// Because the result initializes a constexpr table, listing an opcode at or above the limit stops
// compilation instead of writing out of bounds.
constexpr std::array<bool, SupportedOpcodeLimit> makeSupportedTable() {
    std::array<bool, SupportedOpcodeLimit> table{};
    // clang-format off
    const SpvOp singles[] = {
        SpvOpUndef, SpvOpSource, SpvOpName, SpvOpMemberName, SpvOpExtension,
        SpvOpExtInstImport, SpvOpExtInst, SpvOpMemoryModel, SpvOpEntryPoint,
        SpvOpExecutionMode, SpvOpCapability, SpvOpTypeVoid, SpvOpTypeBool, SpvOpTypeInt,
        SpvOpTypeFloat, SpvOpTypeVector, SpvOpTypeMatrix, SpvOpTypeImage, SpvOpTypeSampler,
        SpvOpTypeSampledImage, SpvOpTypeArray, SpvOpTypeRuntimeArray, SpvOpTypeStruct,
        SpvOpTypePointer, SpvOpTypeFunction, SpvOpConstantTrue, SpvOpConstantFalse,
        SpvOpConstant, SpvOpConstantComposite, SpvOpConstantNull, SpvOpSpecConstant,
        SpvOpFunction, SpvOpFunctionParameter, SpvOpFunctionEnd, SpvOpFunctionCall,
        SpvOpVariable, SpvOpLoad, SpvOpStore, SpvOpAccessChain, SpvOpDecorate,
        SpvOpMemberDecorate, SpvOpVectorShuffle, SpvOpCompositeConstruct,
        SpvOpCompositeExtract, SpvOpCompositeInsert, SpvOpCopyObject, SpvOpTranspose,
        SpvOpSampledImage, SpvOpImageQuerySizeLod, SpvOpImageQueryLevels, SpvOpConvertFToU,
        SpvOpConvertFToS, SpvOpConvertSToF, SpvOpConvertUToF, SpvOpBitcast, SpvOpAny,
        SpvOpAll, SpvOpIsNan, SpvOpIsInf, SpvOpDPdx, SpvOpDPdy, SpvOpFwidth, SpvOpPhi,
        SpvOpLoopMerge, SpvOpSelectionMerge, SpvOpLabel, SpvOpBranch,
        SpvOpBranchConditional, SpvOpSwitch, SpvOpKill, SpvOpReturn, SpvOpReturnValue,
        SpvOpUnreachable, SpvOpCopyLogical,
    };
    // clang-format on
    for (SpvOp op : singles) {
        table[op] = true;
    }
    // Both ends are inclusive and the spans follow numeric opcode values, so each number in
    // between is accepted too. The first pair runs from 87 to 100 and enables 14 image opcodes.
    const SpvOp ranges[][2] = {
        {SpvOpImageSampleImplicitLod, SpvOpImage},
        {SpvOpSNegate, SpvOpSMulExtended},
        {SpvOpLogicalEqual, SpvOpFUnordGreaterThanEqual},
        {SpvOpShiftRightLogical, SpvOpBitCount},
    };
    for (const auto& range : ranges) {
        for (std::uint32_t op = range[0]; op <= range[1]; op++) {
            table[op] = true;
        }
    }
    return table;
}

constexpr std::array<bool, SupportedOpcodeLimit> SupportedTable = makeSupportedTable();

// Word positions count from the opcode word as 0, while skippedOperand counts from firstWord. It
// marks one operand inside the list that is not an id; the default 0xFF stands for no such
// operand.
constexpr OperandLayout layout(std::uint8_t firstWord, std::uint8_t count, std::uint8_t skippedOperand = 0xFF,
                               bool skippedIsString = false, std::uint8_t stride = 1) {
    OperandLayout result;
    result.firstWord = firstWord;
    result.count = count;
    result.stride = stride;
    result.skippedOperand = skippedOperand;
    result.skippedIsString = skippedIsString;
    result.present = true;
    return result;
}

constexpr bool inRange(std::uint32_t opcode, SpvOp first, SpvOp last) {
    return opcode >= static_cast<std::uint32_t>(first) && opcode <= static_cast<std::uint32_t>(last);
}

// Marks an operand list with no fixed length. An opcode without id operands is expressed by an
// absent layout, not by this zero count.
constexpr std::uint8_t Unlimited = 0;

} // namespace

// The limit is tested first so that a larger opcode never indexes the table.
bool isSupportedOpcode(std::uint32_t opcode) { return opcode < SupportedOpcodeLimit && SupportedTable[opcode]; }

// Merge instructions are not terminators: they stand directly before the branch that ends the
// block.
bool isBlockTerminator(std::uint32_t opcode) {
    switch (opcode) {
    case SpvOpBranch:
    case SpvOpBranchConditional:
    case SpvOpSwitch:
    case SpvOpKill:
    case SpvOpReturn:
    case SpvOpReturnValue:
    case SpvOpUnreachable: return true;
    default: return false;
    }
}

// Describes id operands only, leaving out the result type, the result id and literals. Labels and
// phi parents are also left out, since process adds those edges itself. Opcodes matching no case
// or range get a default layout, as OpName and OpBranch do.
OperandLayout operandLayoutOf(std::uint32_t opcode) {
    switch (opcode) {
    case SpvOpExtInst: return layout(3, Unlimited, 1);
    // The entry point's function id is at word 2, then comes the name, then interface ids. The
    // name fills a varying number of words, so it has to be flagged as a string for the ids behind
    // it to be found.
    case SpvOpEntryPoint: return layout(2, Unlimited, 1, true);
    case SpvOpExecutionMode:
    case SpvOpDecorate:
    case SpvOpMemberDecorate:
    case SpvOpBranchConditional:
    case SpvOpSwitch:
    case SpvOpReturnValue: return layout(1, 1);
    case SpvOpTypeVector:
    case SpvOpTypeImage:
    case SpvOpTypeSampledImage:
    case SpvOpTypeRuntimeArray: return layout(2, 1);
    case SpvOpTypeArray: return layout(2, 2);
    case SpvOpTypeStruct:
    case SpvOpTypeFunction: return layout(2, Unlimited);
    // With a result type and result id in words 1 and 2, the first operand is at word 3.
    // OpTypePointer lands there too, because its storage class takes word 2.
    case SpvOpTypePointer:
    case SpvOpLoad:
    case SpvOpCompositeExtract:
    case SpvOpCopyObject:
    case SpvOpTranspose:
    case SpvOpImage:
    case SpvOpImageQueryLevels:
    case SpvOpBitcast:
    case SpvOpSNegate:
    case SpvOpFNegate:
    case SpvOpLogicalNot:
    case SpvOpNot:
    case SpvOpBitReverse:
    case SpvOpBitCount:
    case SpvOpDPdx:
    case SpvOpDPdy:
    case SpvOpFwidth:
    case SpvOpCopyLogical: return layout(3, 1);
    case SpvOpConstantComposite:
    case SpvOpFunctionCall:
    case SpvOpAccessChain:
    case SpvOpCompositeConstruct: return layout(3, Unlimited);
    case SpvOpFunction:
    // Word 3 is a literal for both, the function control or the storage class. The id follows at
    // word 4, and for a variable it is an optional initializer.
    case SpvOpVariable: return layout(4, 1);
    case SpvOpStore: return layout(1, 2);
    case SpvOpVectorShuffle:
    case SpvOpCompositeInsert:
    case SpvOpSampledImage:
    case SpvOpImageQuerySizeLod: return layout(3, 2);
    case SpvOpImageSampleImplicitLod:
    case SpvOpImageSampleExplicitLod:
    case SpvOpImageSampleProjImplicitLod:
    case SpvOpImageSampleProjExplicitLod:
    case SpvOpImageFetch:
    // The image operands mask is a literal between ids. With the image at word 3 and the
    // coordinate at word 4, the mask is word 5, operand 2 counted from zero. The next group has
    // one more id before it, so there it is operand 3.
    case SpvOpImageRead: return layout(3, Unlimited, 2);
    case SpvOpImageSampleDrefImplicitLod:
    case SpvOpImageSampleDrefExplicitLod:
    case SpvOpImageSampleProjDrefImplicitLod:
    case SpvOpImageSampleProjDrefExplicitLod:
    case SpvOpImageGather:
    case SpvOpImageDrefGather: return layout(3, Unlimited, 3);
    case SpvOpImageWrite: return layout(1, Unlimited, 3);
    case SpvOpSelect:
    case SpvOpBitFieldSExtract:
    case SpvOpBitFieldUExtract: return layout(3, 3);
    case SpvOpBitFieldInsert: return layout(3, 4);
    // Stride 2 visits words 3, 5, 7, the values, and steps over the parents between them.
    case SpvOpPhi: return layout(3, Unlimited, 0xFF, false, 2);
    default: break;
    }
    if (inRange(opcode, SpvOpConvertFToU, SpvOpConvertUToF) || inRange(opcode, SpvOpAny, SpvOpIsInf)) {
        return layout(3, 1);
    }
    // The ranges cover two-operand opcodes only. They stop before OpLogicalNot, OpSelect and
    // OpNot, which take a different number of operands and are handled in the switch above.
    if (inRange(opcode, SpvOpIAdd, SpvOpSMulExtended) || inRange(opcode, SpvOpLogicalEqual, SpvOpLogicalAnd) ||
        inRange(opcode, SpvOpIEqual, SpvOpFUnordGreaterThanEqual) ||
        inRange(opcode, SpvOpShiftRightLogical, SpvOpBitwiseAnd)) {
        return layout(3, 2);
    }
    return OperandLayout{};
}

} // namespace morsk
