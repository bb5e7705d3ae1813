// The offline walk of the cartridge's texture banks: the game's own
// routines, run on a private scratch guest memory, expand, convert and load
// every image, so that each texture tile comes out with the key under which
// the renderer looks it up.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <stop_token>
#include <vector>

#include "jorvo/textures/texture_native.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::textures {

// One frame of one image record of a bank, converted as the game converts it.
struct BankImage {
    std::uint32_t bank = 0;
    std::uint32_t image = 0;
    std::uint32_t frame = 0;
    std::uint32_t width = 0;  // texels, 1 to 1024
    std::uint32_t height = 0; // texels, 1 to 1024
    // The record's first format byte times 256 plus its second.
    std::uint16_t format = 0;
    std::vector<std::uint8_t> texels;
    // The image's own palette; empty when the bank has fewer palettes.
    std::vector<std::uint8_t> palette;
    // Further palettes some material draws the image with, in ascending
    // palette index.
    std::vector<std::vector<std::uint8_t>> alternate_palettes;
    // Some model material draws this image.
    bool material = false;
};

// A stopped preparation: nothing is reported to the user.
class PreparationCancelled : public std::exception {
public:
    const char* what() const noexcept override;
};

// Bank number to image index to the palette indices its materials pair.
using BankPalettePairs = std::map<std::uint32_t, std::map<std::uint32_t, std::set<std::uint32_t>>>;

// The scratch guest memory of one walk: 8 MiB that the game's routines read
// and write, holding the cartridge's main code-and-data section, inside a
// reservation where a stray access faults.
class Resources {
public:
    explicit Resources(std::span<const std::uint8_t> cartridge);

    // The (image, palette) pairs of every bank that the model materials draw.
    BankPalettePairs palette_pairs(std::span<const std::uint8_t> cartridge);

    // The two loading passes of one image with its current palette: each
    // tile the game's load commands leave is handed to `visit`.
    void tiles(const BankImage& image, const std::function<void(NativeTile&&)>& visit);

    std::uint8_t* rdram() const { return scratch_.rdram(); }

private:
    tolvak::GuestMemory scratch_;
};

// The cartridge a walk accepts: its size and its XXH3-64 digest.
struct CartridgeIdentity {
    std::size_t size = 0;
    std::uint64_t xxh3 = 0;
};

// The registered game's cartridge.
CartridgeIdentity supported_cartridge();

// Hands out every frame of every non-empty image record, banks and records
// and frames in ascending order. Throws std::runtime_error for a cartridge
// other than the supported one or a malformed bank, PreparationCancelled
// when `stop` is requested (before the walk and before each bank).
void visit_bank_images(std::span<const std::uint8_t> cartridge, const std::function<void(BankImage&&)>& visit,
                       std::stop_token stop);
void visit_bank_images(std::span<const std::uint8_t> cartridge, const std::function<void(BankImage&&)>& visit,
                       std::stop_token stop, const CartridgeIdentity& identity);

// Hands out every tile of every image some material draws, in the order of
// visit_bank_images, with its own palette and then each alternate palette.
void visit_bank_tiles(std::span<const std::uint8_t> cartridge, const std::function<void(NativeTile&&)>& visit,
                      std::stop_token stop);
void visit_bank_tiles(std::span<const std::uint8_t> cartridge, const std::function<void(NativeTile&&)>& visit,
                      std::stop_token stop, const CartridgeIdentity& identity);

// The big-endian word at `offset`; throws "Truncated texture bank word" when
// fewer than four bytes remain there.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t offset);

} // namespace jorvo::textures
