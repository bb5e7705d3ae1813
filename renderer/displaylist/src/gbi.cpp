/*
 * Identifies the microcode a game has loaded by hashing its text and data segments, and returns
 * the command table and flags that fit it. Signature rows tie a segment's size and hash to known
 * builds, and a lookup succeeds only when the matched text row and the matched data row share a
 * build. The signature tables are shared by the whole process, while each manager owns one command
 * table per family, filled on first use. On a miss, the name and sizes found in the data segment
 * are printed and the caller gets null.
 */
#include "xelu/displaylist/gbi.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <xxhash.h>

#include "xelu/displaylist/gbi_extended.hpp"
#include "xelu/displaylist/gbi_f3d.hpp"
#include "xelu/displaylist/gbi_f3dex.hpp"
#include "xelu/displaylist/gbi_f3dex2.hpp"
#include "xelu/displaylist/gbi_rdp.hpp"
#include "xelu/displaylist/gbi_s2dex.hpp"

namespace XELU {

namespace {

// The initialisers are positional: LX sets the first field, NoN the second and Rej the third. All
// five are plain bools, so reordering the fields of MicrocodeFlags would change the rows below
// without a compile error.
constexpr MicrocodeFlags Plain = {};
constexpr MicrocodeFlags NoN = {false, true, false, false, false};
constexpr MicrocodeFlags LX = {true, false, false, false, false};
constexpr MicrocodeFlags Rej = {false, false, true, false, false};
constexpr MicrocodeFlags LXRej = {true, false, true, false, false};
constexpr MicrocodeFlags NoNLX = {true, true, false, false, false};
constexpr MicrocodeFlags H = {false, false, false, true, false};
constexpr MicrocodeFlags NoNH = {false, true, false, true, false};
constexpr MicrocodeFlags PL = {false, false, false, false, true};
constexpr MicrocodeFlags NoNPL = {false, true, false, false, true};

using F = MicrocodeFamily;

// Every known build. The older builds are named by the version line stored
// in the microcode, with a note in parentheses.
constexpr GBIInstance KnownBuilds[] = {
    {"2.0D, 04-01-96 (F3D SDK 2.0E)", F::F3D, Plain},
    {"2.0D, 04-01-96 (F3D SDK 2.0F)", F::F3D, Plain},
    {"2.0G, 09-30-96 (F3D SDK Unknown)", F::F3D, Plain},
    {"2.0H, 02-12-97 (F3D SDK Unknown)", F::F3D, Plain},
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", F::F3D, Plain},
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", F::F3D, Plain},
    {"2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", F::F3D, NoN},
    {"2.0G, 09-30-96 (F3D.NoN SDK Unknown)", F::F3D, NoN},
    {"2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", F::F3D, NoN},
    {"2.0D, 04-01-96 (F3D, game variant 2)", F::F3D, Plain},
    {"2.0G, 09-30-96 (F3D, prototype variant)", F::F3D, Plain},
    {"2.0D, 04-01-96 (F3D.fifo, game variant 1)", F::F3D, Plain},
    {"2.0H, 02-12-97 (F3D.fifo, game variant 1, late revision)", F::F3D, Plain},
    {"2.0D, 04-01-96 (F3D, game variant 3)", F::F3D, Plain},
    {"2.0G, 09-30-96 (F3DVA)", F::F3DVA, Plain},
    {"Unknown (F3DVB)", F::F3DVB, Plain},
    {"2.0D, 04-01-96 (F3DVC)", F::F3DVC, Plain},
    {"F3DEX 0.95", F::F3DEX, Plain},
    {"F3DLX 0.95", F::F3DEX, LX},
    {"F3DEX 0.96", F::F3DEX, Plain},
    {"F3DLP 0.96.Rej", F::F3DEX, LXRej},
    {"F3DEX 1.00", F::F3DEX, Plain},
    {"F3DEX 1.21", F::F3DEX, Plain},
    {"F3DEX 1.21 (Variant)", F::F3DEX, Plain},
    {"F3DLX 1.21", F::F3DEX, LX},
    {"F3DLX 1.21.Rej", F::F3DEX, LXRej},
    {"F3DLP 1.21.Rej", F::F3DEX, LXRej},
    {"F3DLX 1.22", F::F3DEX, LX},
    {"F3DEX 1.23", F::F3DEX, Plain},
    {"F3DEX 1.23 (Variant)", F::F3DEX, Plain},
    {"F3DLX 1.23", F::F3DEX, LX},
    {"F3DLX 1.23 (Variant)", F::F3DEX, LX},
    {"F3DLX 1.23.Rej", F::F3DEX, LXRej},
    {"F3DLX 1.23.Rej (Variant)", F::F3DEX, LXRej},
    {"F3DLP 1.23.Rej", F::F3DEX, LXRej},
    {"F3DEX.NoN 0.96", F::F3DEX, NoN},
    {"F3DEX.NoN 1.00", F::F3DEX, NoN},
    {"F3DLX.NoN 1.00", F::F3DEX, NoNLX},
    {"F3DEX.NoN 1.21", F::F3DEX, NoN},
    {"F3DEX.NoN 1.21 (Variant)", F::F3DEX, NoN},
    {"F3DLX.NoN 1.21", F::F3DEX, NoNLX},
    {"F3DEX.NoN 1.22", F::F3DEX, NoN},
    {"F3DEX.NoN 1.22 (Variant)", F::F3DEX, NoN},
    {"F3DEX.NoN 1.23", F::F3DEX, NoN},
    {"F3DEX.NoN 1.23 (Variant)", F::F3DEX, NoN},
    {"F3DLX.NoN 1.23", F::F3DEX, NoNLX},
    {"F3DLX.NoN 1.23 (Variant)", F::F3DEX, NoNLX},
    {"F3DEX2.fifo 2.03", F::F3DEX2, Plain},
    {"F3DLX2.fifo 2.03.Rej", F::F3DEX2, LXRej},
    {"F3DEX2.fifo 2.04", F::F3DEX2, Plain},
    {"F3DEX2.fifo 2.04H", F::F3DEX2, H},
    {"F3DEX2.fifo 2.05", F::F3DEX2, Plain},
    {"F3DEX2.fifo 2.05.Rej", F::F3DEX2, Rej},
    {"F3DLX2.fifo 2.05.Rej", F::F3DEX2, LXRej},
    {"F3DEX2.fifo 2.06", F::F3DEX2, Plain},
    {"F3DEX2.fifo 2.06.Rej", F::F3DEX2, Rej},
    {"F3DLX2.fifo 2.06.Rej", F::F3DEX2, LXRej},
    {"F3DEX2.fifo 2.07", F::F3DEX2, Plain},
    {"F3DEX2.fifo 2.08", F::F3DEX2, Plain},
    {"F3DEX2.fifo 2.08.Rej", F::F3DEX2, Rej},
    {"F3DLX2.fifo 2.08.Rej", F::F3DEX2, LXRej},
    {"F3DEX2.fifo 2.08 (POSLIGHT)", F::F3DEX2, PL},
    {"F3DEX2.xbus 2.05", F::F3DEX2, Plain},
    {"F3DEX2.xbus 2.07", F::F3DEX2, Plain},
    {"F3DLX2.xbus 2.07.Rej", F::F3DEX2, LXRej},
    {"F3DEX2.xbus 2.08", F::F3DEX2, Plain},
    {"F3DLX2.xbus 2.08.Rej", F::F3DEX2, LXRej},
    {"F3DEX2.NoN.fifo 2.03", F::F3DEX2, NoN},
    {"F3DEX2.NoN.fifo 2.04", F::F3DEX2, NoN},
    {"F3DEX2.NoN.fifo 2.05", F::F3DEX2, NoN},
    {"F3DEX2.NoN.fifo 2.06", F::F3DEX2, NoN},
    {"F3DEX2.NoN.fifo 2.07", F::F3DEX2, NoN},
    {"F3DEX2.NoN.fifo 2.08", F::F3DEX2, NoN},
    {"F3DEX2.NoN.fifo 2.08H", F::F3DEX2, NoNH},
    {"F3DEX2.NoN.xbus 2.06", F::F3DEX2, NoN},
    {"F3DEX2.NoN.xbus 2.08", F::F3DEX2, NoN},
    {"F3DZEX2.NoN.fifo 2.06H", F::F3DZEX2, NoN},
    {"F3DZEX2.NoN.fifo 2.08I", F::F3DZEX2, NoNPL},
    {"F3DZEX2.NoN.fifo 2.08J", F::F3DZEX2, NoNPL},
    {"S2DEX 1.03", F::S2DEX, Plain},
    {"S2DEX 1.05", F::S2DEX, Plain},
    {"S2DEX 1.06", F::S2DEX, Plain},
    {"S2DEX 1.07", F::S2DEX, Plain},
    {"S2DEX2.fifo 2.04", F::S2DEX2, Plain},
    {"S2DEX2.fifo 2.05", F::S2DEX2, Plain},
    {"S2DEX2.fifo 2.05 [Safe]", F::S2DEX2, Plain},
    {"S2DEX2.fifo 2.06", F::S2DEX2, Plain},
    {"S2DEX2.fifo 2.07", F::S2DEX2, Plain},
    {"S2DEX2.fifo 2.08", F::S2DEX2, Plain},
    {"S2DEX2.xbus 2.06", F::S2DEX2, Plain},
    {"S2DEX2.xbus 2.08", F::S2DEX2, Plain},
    {"L3DEX2.fifo 2.05", F::L3DEX2, Plain},
    {"L3DEX2.fifo 2.08", F::L3DEX2, Plain},
    {"2.0D, 04-01-96 (F3D.NoN SDK Unknown)", F::None, NoN},
    {"ZSortp 0.33", F::None, Plain},
    {"F3DTEX/A 1.23", F::None, Plain},
    {"F3DFLX2.fifo 2.03F.ReJ", F::None, LXRej},
    {"F3DAM2.fifo 2.05", F::None, Plain},
    {"F3DEX2.fifo 2.08 (game variant)", F::None, Plain},
    {"F3DEX2.NoN.fifo 2.05 (publisher variant)", F::None, NoN},
    {"2.0H, 02-12-97 (S2D)", F::None, Plain},
    {"2.0H, 02-12-97 (S2D Variant)", F::None, Plain},
    {"2.0H, 02-12-97 (S2D.fifo)", F::None, Plain},
    {"2.0H, 02-12-97 (S2D.fifo Variant)", F::None, Plain},
    {"2.0D, 04-01-96 (L3D, game variant)", F::None, Plain},
    {"L3DEX 1.00", F::None, Plain},
    {"L3DEX 1.21", F::None, Plain},
    {"L3DEX 1.23", F::None, Plain},
    {"L3DEX 1.23 (Variant)", F::None, Plain},
    {"L3DEX2.fifo 2.05 (publisher variant)", F::None, Plain},
};

// The signature rows the build was configured with.
struct ConfiguredRow {
    GBISegmentKind kind;
    uint32_t size;
    uint64_t hash;
    // Must equal a name in KnownBuilds character for character, including any note in parentheses;
    // null marks the closing row.
    const char* build;
};

// The closing row keeps the array from being empty when the included list has no rows, since C++
// has no zero-length arrays. The SegmentTables constructor skips it by its null build.
constexpr ConfiguredRow ConfiguredRows[] = {
#include "microcode_signatures.inc"
    {GBISegmentKind::Text, 0, 0, nullptr},
};

// A row configured with this hash asks for a measurement: matchSegment prints the digest it
// computes at that row's size, which can then be entered as the real hash.
constexpr uint64_t PlaceholderHash = 0xFFFFFFFFFFFFFFFFull;
// The number of data-segment bytes the diagnostic copies. It must stay above the highest offset
// read there, 0x414 plus a halfword, because getGBIForUCode checks this span only.
constexpr uint32_t DiagnosticBytes = 2048;

// Both tables stay in ascending order of size. matchSegment needs that to hash in one pass, and
// largestSize to take the last row.
struct SegmentTables {
    std::vector<GBISegment> text;
    std::vector<GBISegment> data;

    SegmentTables() {
        for (const ConfiguredRow& row : ConfiguredRows) {
            if (row.build == nullptr) {
                continue;
            }

            const GBIInstance* instance = findMicrocodeBuild(row.build);
            // A misspelt build name costs only its own row: it is reported and the remaining rows
            // are still added.
            if (instance == nullptr) {
                std::fprintf(stderr, "XELU_MICROCODE_SIGNATURE unknown_build=\"%s\"\n", row.build);
                continue;
            }

            add(row.kind, row.size, row.hash, instance);
        }
    }

    // One row stands for one size and hash. Builds with an identical segment are collected in that
    // row's instance list, so two rows of equal size always differ in hash.
    void add(GBISegmentKind kind, uint32_t size, uint64_t hash, const GBIInstance* instance) {
        std::vector<GBISegment>& table = (kind == GBISegmentKind::Text) ? text : data;
        for (GBISegment& segment : table) {
            if ((segment.size == size) && (segment.hash == hash)) {
                segment.instances.push_back(instance);
                return;
            }
        }

        // upper_bound finds the first larger row, so a new row goes behind those of its own size:
        // adding 0x800 to sizes 0x400, 0x800, 0x1000 inserts it before 0x1000. The insertion can
        // move rows, so pointers to them must not be kept across an add.
        auto position = std::upper_bound(table.begin(), table.end(), size,
                                         [](uint32_t s, const GBISegment& segment) { return s < segment.size; });
        table.insert(position, GBISegment{size, hash, {instance}});
    }
};

// Built on first use, so a registration made before any manager exists still finds the configured
// rows in place.
SegmentTables& segmentTables() {
    static SegmentTables tables;
    return tables;
}

// The state comes from XXH3_createState and has to be released by its matching free function, not
// by delete.
struct XXH3StateDeleter {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// The longest row whose hash equals the digest of that many bytes from
// `segment`; each byte is hashed once because the rows ascend in size.
const GBISegment* matchSegment(const std::vector<GBISegment>& table, const uint8_t* segment) {
    std::unique_ptr<XXH3_state_t, XXH3StateDeleter> stream(XXH3_createState());
    if (!stream || (XXH3_64bits_reset(stream.get()) == XXH_ERROR)) {
        throw std::bad_alloc();
    }

    const GBISegment* match = nullptr;
    uint32_t hashedLength = 0;
    // The digest of no bytes at all, which is what a row of size 0 would be compared with.
    uint64_t digest = XXH3_64bits_digest(stream.get());
    for (const GBISegment& row : table) {
        // Taking a digest leaves the stream open for more input. With rows of 0x800, 0x800 and
        // 0x1000 bytes, the first hashes 0x800 bytes, the second reuses that digest and the third
        // adds just the bytes from 0x800 to 0xFFF.
        if (row.size > hashedLength) {
            XXH3_64bits_update(stream.get(), segment + hashedLength, row.size - hashedLength);
            hashedLength = row.size;
            digest = XXH3_64bits_digest(stream.get());
        }

        if (row.hash == PlaceholderHash) {
            std::printf("HASH: 0x%016" PRIX64 "ULL SIZE: 0x%X\n", digest, hashedLength);
        }

        // The loop goes on after a hit so that a longer row can replace a shorter one that matches
        // the start of the same segment.
        if (row.hash == digest) {
            match = &row;
        }
    }

    return match;
}

// Fills a family's own commands over the RDP commands of a microcode table.
void setupFamily(GBI& gbi) {
    // Switches on gbi.ucode, so the caller must set it first. The RDP commands must be in the
    // table already, as setup here is meant to overwrite entries.
    switch (gbi.ucode) {
    case MicrocodeFamily::F3D: GBI_F3D::setup(&gbi); break;
    case MicrocodeFamily::F3DVA: GBI_F3DVA::setup(&gbi); break;
    case MicrocodeFamily::F3DVB: GBI_F3DVB::setup(&gbi); break;
    case MicrocodeFamily::F3DVC: GBI_F3DVC::setup(&gbi); break;
    case MicrocodeFamily::F3DEX: GBI_F3DEX::setup(&gbi); break;
    case MicrocodeFamily::F3DEX2: GBI_F3DEX2::setup(&gbi); break;
    case MicrocodeFamily::F3DZEX2: GBI_F3DZEX2::setup(&gbi); break;
    case MicrocodeFamily::L3DEX2: GBI_L3DEX2::setup(&gbi); break;
    case MicrocodeFamily::S2DEX: GBI_S2DEX::setup(&gbi); break;
    case MicrocodeFamily::S2DEX2: GBI_S2DEX2::setup(&gbi); break;
    // These two have no commands of their own and keep the plain RDP entries.
    case MicrocodeFamily::None:
    case MicrocodeFamily::RDP: break;
    }
}

// Gives 0 for an empty table, which makes the span check in getGBIForUCode pass for any address
// inside RDRAM.
uint32_t largestSize(const std::vector<GBISegment>& table) { return table.empty() ? 0 : table.back().size; }

} // namespace

std::span<const GBIInstance> knownMicrocodeBuilds() { return KnownBuilds; }

// Compares whole names, so "F3DEX 1.21" does not find "F3DEX 1.21 (Variant)". The pointer refers
// to the static list and stays valid for the whole run, which lets the segment rows store it.
const GBIInstance* findMicrocodeBuild(std::string_view name) {
    for (const GBIInstance& instance : KnownBuilds) {
        if (name == instance.name) {
            return &instance;
        }
    }

    return nullptr;
}

// The reference shows later registrations too, but iterators and row pointers taken from it may
// not survive them.
const std::vector<GBISegment>& textSegments() { return segmentTables().text; }

const std::vector<GBISegment>& dataSegments() { return segmentTables().data; }

// Rows may come in any order, since add sorts them in. The instance is stored as a pointer and
// compared by address in getGBIForUCode, so it should come from findMicrocodeBuild or
// knownMicrocodeBuilds rather than be a copy.
void registerMicrocodeSegment(GBISegmentKind kind, uint32_t size, uint64_t hash, const GBIInstance* instance) {
    if (instance == nullptr) {
        throw std::invalid_argument("A microcode signature must name a known build");
    }

    segmentTables().add(kind, size, hash, instance);
}

GBIManager::GBIManager() {
    // Fills the extended operation map before getExtendedFunction can hand out the dispatcher that
    // indexes it.
    GBI_EXTENDED::initialize();
    // The tables are kept in ascending size order as rows are added.
    segmentTables();
}

GBI* GBIManager::getGBIForUCode(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress, uint64_t rdramSize) {
    const SegmentTables& tables = segmentTables();
    // Each address is compared with the size before it is subtracted, so the unsigned difference
    // cannot wrap. With 0x800000 bytes of RDRAM and text at 0x7FF000, 0x1000 bytes remain, and a
    // largest text row of 0x1800 throws. The diagnostic span is checked here as well because a
    // miss reads it.
    if ((rdramSize < textAddress) || ((rdramSize - textAddress) < largestSize(tables.text)) ||
        (rdramSize < dataAddress) || ((rdramSize - dataAddress) < largestSize(tables.data)) ||
        ((rdramSize - dataAddress) < DiagnosticBytes)) {
        throw std::out_of_range("XELU microcode span exceeds registered RDRAM");
    }

    const GBISegment* textMatch = matchSegment(tables.text, rdram + textAddress);
    const GBISegment* dataMatch = matchSegment(tables.data, rdram + dataAddress);
    if ((textMatch == nullptr) || (dataMatch == nullptr)) {
        std::fprintf(stderr,
                     "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
        deduceGBIInformation(rdram, textAddress, dataAddress);
        return nullptr;
    }

    const GBIInstance* instance = nullptr;
    // Neither segment alone settles the build: text shared by A and B with data shared by B and C
    // gives B. If several builds are in both lists, the last one in the text row's order is taken.
    for (const GBIInstance* candidate : textMatch->instances) {
        if (std::find(dataMatch->instances.begin(), dataMatch->instances.end(), candidate) !=
            dataMatch->instances.end()) {
            instance = candidate;
        }
    }

    if (instance == nullptr) {
        std::fprintf(stderr, "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                             "database configured incorrectly?\n");
        return nullptr;
    }

    // A family's table is set up at its first selection; the table of the
    // builds without a command set keeps family None and so gets the RDP
    // commands again each time.
    GBI& gbi = gbis[static_cast<uint32_t>(instance->ucode)];
    if (gbi.ucode == MicrocodeFamily::None) {
        // Set before setupFamily, which switches on it, and also what keeps later selections from
        // filling the table again.
        gbi.ucode = instance->ucode;
        // The RDP commands go in first so that the family's own setup can replace entries.
        GBI_RDP::setup(&gbi, true);
        setupFamily(gbi);
    }

    // Refreshed at every selection, because builds of one family share a table: going from "F3DEX
    // 1.23" to "F3DLX 1.23" keeps the commands and changes the flags. Pointers returned earlier
    // for that family see the new flags too.
    gbi.flags = instance->flags;
    return &gbi;
}

void GBIManager::deduceGBIInformation(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress) {
    // The data segment in the N64's byte order.
    char bytes[DiagnosticBytes];
    // RDRAM holds each 32-bit word in host order, so its bytes lie reversed; XOR 3 maps offsets 0,
    // 1, 2, 3 of an aligned word to 3, 2, 1, 0.
    for (uint32_t i = 0; i < DiagnosticBytes; i++) {
        bytes[i] = static_cast<char>(rdram[(dataAddress + i) ^ 3]);
    }

    // Built with an explicit length because the segment contains zero bytes, which would otherwise
    // end the search early.
    const std::string_view data(bytes, DiagnosticBytes);
    const size_t start = data.find("RSP");
    if (start == std::string_view::npos) {
        return;
    }

    size_t end = start;
    // The name runs up to the first byte of value 10 or less, such as a newline or a terminating
    // zero. The unsigned cast keeps bytes from 0x80 up from counting as negative and ending it.
    while ((end < data.size()) && (static_cast<uint8_t>(data[end]) > 10)) {
        end++;
    }

    const std::string_view name = data.substr(start, end - start);
    if (name.empty()) {
        return;
    }

    std::fprintf(stderr, "Detected name in data: %.*s\n", int(name.size()), name.data());
    auto word = [&](uint32_t offset) {
        // A whole aligned word is already in host order and needs no address change.
        uint32_t value;
        std::memcpy(&value, rdram + dataAddress + offset, sizeof(value));
        return value;
    };
    auto half = [&](uint32_t offset) {
        uint16_t value;
        // XOR 2 picks the other halfword of the word: with a word-aligned data address, offset
        // 0x414 is read from 0x416.
        std::memcpy(&value, rdram + ((dataAddress + offset) ^ 2), sizeof(value));
        return value;
    };

    // The fixed offsets below are tried only for names containing "2." together with the family
    // name. The sizes are printed as hints and play no part in matching.
    const bool version2 = (name.find("2.") != std::string_view::npos);
    if (version2 && (name.find("F3DEX") != std::string_view::npos)) {
        std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x410) + half(0x414) + 1);
        std::fprintf(stderr, "Estimated data size is 0x%X\n", uint32_t(half(0x380)));
    }

    if (version2 && (name.find("S2DEX") != std::string_view::npos)) {
        std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x31C) + half(0x320) + 1);
    }
}

GBI* GBIManager::getGBIForRDP() {
    GBI& gbi = gbis[static_cast<uint32_t>(MicrocodeFamily::RDP)];
    // Filled once: the family set here is no longer None, so later calls return the table as it
    // is.
    if (gbi.ucode == MicrocodeFamily::None) {
        gbi.ucode = MicrocodeFamily::RDP;
        GBI_RDP::setup(&gbi, false);
    }

    return &gbi;
}

// One function serves all extended operations; it picks the handler from the command word itself.
GBIFunction GBIManager::getExtendedFunction() const { return &GBI_EXTENDED::extendedOp; }

} // namespace XELU
