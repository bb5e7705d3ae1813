#pragma once

// Microcode families, their command tables and the table of known microcode
// builds that identifies a graphics task's microcode from the start of its
// text and data segments.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xelu/displaylist/display_list.hpp"

namespace XELU {

// The command set a microcode build speaks. `None` is a build that is known
// but has no command set here (its table holds only the RDP commands); `RDP`
// is the command set of LLE lists, which no build carries.
enum class MicrocodeFamily : uint32_t {
    None = 0,
    RDP = 1,
    F3D = 2,
    F3DVA = 3,
    F3DVB = 4,
    F3DVC = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
};

constexpr uint32_t MicrocodeFamilyCount = 12;

// Properties of a build that the command tables need, one byte each.
struct MicrocodeFlags {
    bool lxVariant = false;      // "LX" and "LP" builds
    bool noNearClipping = false; // "NoN" builds
    bool rejectVariant = false;  // ".Rej" builds
    bool hVariant = false;       // F3DEX2 2.04H and NoN 2.08H
    bool pointLighting = false;  // lights vertices with positional lights

    friend bool operator==(const MicrocodeFlags&, const MicrocodeFlags&) = default;
};

// Keys of the per-family constants that the RSP state reads.
enum class F3DENUM : uint32_t {
    MTX_MODELVIEW = 0,
    MTX_PROJECTION = 1,
    MTX_MUL = 2,
    MTX_LOAD = 3,
    MTX_NOPUSH = 4,
    MTX_PUSH = 5,
    TEXTURE_ENABLE = 6,
    SHADING_SMOOTH = 7,
    CULL_FRONT = 8,
    CULL_BACK = 9,
    CULL_BOTH = 10,
};

// One family's command table.
struct GBI {
    MicrocodeFamily ucode = MicrocodeFamily::None;
    // Run when a task selects this table at its start; may be empty.
    void (*reset)(State* state) = nullptr;
    // Run when a microcode-load command switches to it mid-list; may be empty.
    void (*resetFromLoad)(State* state) = nullptr;
    // Handlers by command byte; an empty slot is not a command of the family.
    std::array<GBIFunction, 256> map = {};
    std::unordered_map<F3DENUM, uint32_t> constants;
    MicrocodeFlags flags;
};

// One known microcode build, constant for the life of the program.
struct GBIInstance {
    const char* name;
    MicrocodeFamily ucode;
    MicrocodeFlags flags;
};

// One signature of the start of a segment: XXH3-64 (seed 0) of its first
// `size` bytes exactly as they lie in RDRAM (host-order words).
struct GBISegment {
    uint32_t size = 0;
    uint64_t hash = 0;
    std::vector<const GBIInstance*> instances;
};

enum class GBISegmentKind : uint32_t {
    Text = 0,
    Data = 1
};

// Every known build, in table order.
std::span<const GBIInstance> knownMicrocodeBuilds();

// The build of that name, or null.
const GBIInstance* findMicrocodeBuild(std::string_view name);

// The segment signatures in ascending size order. The build's own rows come
// from the signature list it was configured with; more are added with
// `registerMicrocodeSegment`.
const std::vector<GBISegment>& textSegments();
const std::vector<GBISegment>& dataSegments();

// Adds a signature row naming `instance`. A row of the same size and hash
// gains the instance at the end of its list; a new row keeps the table in
// ascending size order. Call on the thread that interprets display lists,
// or before it starts.
void registerMicrocodeSegment(GBISegmentKind kind, uint32_t size, uint64_t hash, const GBIInstance* instance);

// The command tables of every family and the microcode identification.
class GBIManager {
public:
    std::array<GBI, MicrocodeFamilyCount> gbis;

    GBIManager();

    // The table of the build whose text and data starts match the known
    // signatures, or null after a message on standard error. Throws
    // std::out_of_range when a signature would reach past `rdramSize`.
    GBI* getGBIForUCode(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress, uint64_t rdramSize);

    // Prints what can be read about an unknown microcode from the start of
    // its data segment.
    void deduceGBIInformation(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress);

    // The table of the LLE RDP command set.
    GBI* getGBIForRDP();

    // The dispatcher of the extended command set.
    GBIFunction getExtendedFunction() const;
};

} // namespace XELU
