// The indicator lamp bitmap: 48 x 128 pixels in the standard 16-colour
// palette, 16 x 16 cells. Columns: lit, dark, grey. Rows: red, green,
// yellow, blue as round lamps, then the same as square lamps. Magenta marks
// what the lamp does not cover.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace haldra::artwork {

struct PaletteEntry {
    std::uint8_t r, g, b;
};

// Black, the dark colours, silver, grey, the bright colours, white.
extern const std::array<PaletteEntry, 16> kStandardPalette;

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // palette indices, top row first
};

IndexedImage DrawLedSheet();

// An uncompressed 4-bit BMP with the standard palette, rows bottom-up.
std::vector<std::uint8_t> EncodeBmp4(const IndexedImage& image);

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace haldra::artwork
