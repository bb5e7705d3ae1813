/*
 * Loads a big-endian MIPS ELF into an emulated guest and runs chosen routines of it by symbol
 * name. The constructor copies the segments, collects the symbols and runs the scene's
 * preparation, so that must succeed before a frame can be built. Each later frame goes through the
 * same register setup and run, and the returned end pointer gives the list's length. Failures are
 * kept as text in one shared field, and once it is set no further guest code runs.
 */
#include "tolvak/memory/guest_memory.hpp"
#include "demo_scene_guest.hpp"

#include <unicorn/unicorn.h>

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <vector>

#include "demo/scene.h"
#include "rsp_guest_memory.hpp"

namespace XELU::testing {

namespace {

// Where a called routine returns to (no code there) and the stack's top.
constexpr uint32_t ReturnAddress = 0x80600000;
constexpr uint32_t StackTop = 0x80700000;
constexpr uint64_t InstructionLimit = 50'000'000;

struct Elf {
    std::vector<uint8_t> bytes;
    // Reads go through at(), so an offset past the end throws std::out_of_range rather than
    // setting the failure text. Bytes 0x12 0x34 give 0x1234 on any host.
    uint32_t u16(size_t o) const { return uint32_t(bytes.at(o) << 8 | bytes.at(o + 1)); }
    uint32_t u32(size_t o) const { return u16(o) << 16 | u16(o + 2); }
};

} // namespace

struct DemoSceneGuest::Machine {
    uc_engine* uc = nullptr;
    std::map<std::string, uint32_t> symbols;
    ~Machine() {
        if (uc != nullptr) {
            uc_close(uc);
        }
    }
};

DemoSceneGuest::DemoSceneGuest(const std::string& elfPath) : machine(std::make_unique<Machine>()) {
    std::ifstream in(elfPath, std::ios::binary);
    Elf elf{{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    // 0x34 is the size of a 32-bit ELF header. The size test comes first because the later reads
    // need those bytes; byte 4 equal to 1 means 32-bit and byte 5 equal to 2 means big-endian.
    if ((elf.bytes.size() < 0x34) || (elf.u32(0) != 0x7F454C46u) || (elf.bytes[4] != 1) || (elf.bytes[5] != 2)) {
        failure = "not a big-endian 32-bit ELF: " + elfPath;
        return;
    }

    if (uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &machine->uc) != UC_ERR_OK) {
        failure = "unicorn has no MIPS";
        return;
    }

    uc_mem_map(machine->uc, 0, tolvak::rdram_size, UC_PROT_ALL);
    // The loadable segments at their physical addresses.
    const uint32_t phoff = elf.u32(0x1C);
    for (uint32_t i = 0; i < elf.u16(0x2C); i++) {
        const size_t ph = phoff + size_t(i) * elf.u16(0x2A);
        const uint32_t offset = elf.u32(ph + 4), vaddr = elf.u32(ph + 8), fileSize = elf.u32(ph + 16);
        // Type 1 is a loadable segment. One with no file bytes has nothing to copy.
        if ((elf.u32(ph) != 1) || (fileSize == 0)) {
            continue;
        }

        const uint32_t physical = tolvak::physical_address(vaddr);
        // The sums are widened to size_t so that a large offset or address does not wrap around 32
        // bits and pass the check.
        if ((size_t(offset) + fileSize > elf.bytes.size()) || (size_t(physical) + fileSize > tolvak::rdram_size)) {
            failure = "a segment lies outside the file or guest memory";
            return;
        }

        uc_mem_write(machine->uc, physical, elf.bytes.data() + offset, fileSize);
    }

    // The symbol tables (local symbols included: the list buffer is static).
    const uint32_t shoff = elf.u32(0x20), shentsize = elf.u16(0x2E);
    for (uint32_t i = 0; i < elf.u16(0x30); i++) {
        const size_t sh = shoff + size_t(i) * shentsize;
        // Type 2 is the full symbol table, the one that also lists local symbols.
        if (elf.u32(sh + 4) != 2) {
            continue;
        }

        // The table's link field (+24) is the index of the section holding its names; that
        // section's file offset is at +16 of its own header.
        const size_t strtab = elf.u32(shoff + size_t(elf.u32(sh + 24)) * shentsize + 16);
        for (uint32_t k = 0; k < elf.u32(sh + 20) / 16; k++) {
            const size_t sym = elf.u32(sh + 16) + size_t(k) * 16;
            // Entries are 16 bytes, name offset first and value next. If a name occurs twice, the
            // later entry wins.
            machine->symbols[reinterpret_cast<const char*>(elf.bytes.data() + strtab + elf.u32(sym))] =
                elf.u32(sym + 4);
        }
    }

    for (const char* name : {"demo_scene_prepare", "demo_scene_build", "display_list"}) {
        if (machine->symbols.count(name) == 0) {
            failure = std::string("the program has no symbol ") + name;
            return;
        }
    }

    uint32_t ignored = 0;
    // The result is of no interest here; a failed run shows through the failure text.
    call(machine->symbols["demo_scene_prepare"], 0, 0, 0, ignored);
}

DemoSceneGuest::~DemoSceneGuest() = default;

bool DemoSceneGuest::call(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t& result) {
    if (!failure.empty()) {
        return false;
    }

    // The MIPS calling convention: arguments in $4 to $6, stack pointer in $29, return address in
    // $31. The stack starts afresh on each call.
    const std::pair<int, uint32_t> registers[] = {{UC_MIPS_REG_4, a0},
                                                  {UC_MIPS_REG_5, a1},
                                                  {UC_MIPS_REG_6, a2},
                                                  {UC_MIPS_REG_29, StackTop},
                                                  {UC_MIPS_REG_31, ReturnAddress}};
    for (const auto& [reg, value] : registers) {
        uc_reg_write(machine->uc, reg, &value);
    }

    // Emulation stops on reaching ReturnAddress or after InstructionLimit instructions. Running
    // out of instructions is not reported as an error, so the program counter is compared below to
    // tell the two apart.
    const uc_err err = uc_emu_start(machine->uc, function, ReturnAddress, 0, InstructionLimit);
    uint32_t pc = 0;
    uc_reg_read(machine->uc, UC_MIPS_REG_PC, &pc);
    if (err != UC_ERR_OK) {
        failure = std::string("unicorn: ") + uc_strerror(err);
        return false;
    }

    if (pc != ReturnAddress) {
        failure = "the routine did not return";
        return false;
    }

    uc_reg_read(machine->uc, UC_MIPS_REG_2, &result);
    return true;
}

uint32_t DemoSceneGuest::buildFrame(uint32_t frame, uint32_t image) {
    uint32_t end = 0;
    // The guest takes the buffer as a KSEG0 address, hence the set top bit, and returns the
    // address just past its last command.
    if (!call(machine->symbols["demo_scene_build"], listAddress() | 0x80000000u, frame, image, end)) {
        return 0;
    }

    if (tolvak::physical_address(end) <= listAddress()) {
        failure = "the scene wrote no display list";
        return 0;
    }

    // A command is 8 bytes, so an end 0x80 bytes past the start means 16 commands.
    commands = (tolvak::physical_address(end) - listAddress()) / 8;

    return listAddress();
}

uint32_t DemoSceneGuest::listAddress() const { return tolvak::physical_address(machine->symbols.at("display_list")); }

void DemoSceneGuest::copyProgramMemory(GuestMemory& memory) const {
    const uint32_t size = tolvak::physical_address(DEMO_SCENE_COLOR_IMAGE_0);
    if (memory.size() < size) {
        throw std::length_error("the test RDRAM is smaller than the demo program's memory");
    }

    std::vector<uint8_t> bytes(size);
    uc_mem_read(machine->uc, 0, bytes.data(), size);
    uint8_t* out = memory.data();
    // Each word is reversed byte by byte: guest bytes 12 34 56 78 are stored as 78 56 34 12, which
    // a little-endian host reads as 0x12345678.
    for (uint32_t i = 0; i < size; i += 4) {
        // Big-endian words become host-order words.
        out[i + 0] = bytes[i + 3];
        out[i + 1] = bytes[i + 2];
        out[i + 2] = bytes[i + 1];
        out[i + 3] = bytes[i + 0];
    }
}

} // namespace XELU::testing
