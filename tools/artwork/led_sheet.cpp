/*
 * Draws the indicator lamp sheet as palette indices and encodes it as a 4-bit BMP. DrawLedSheet
 * walks every pixel and finds its cell. ColoursFor turns the cell's colour row and column into
 * fill, rim and highlight indices, and LampPixel picks one of them, or Magenta, from the pixel's
 * place in a round or square lamp. EncodeBmp4 writes the headers, the 16-entry palette and the
 * rows bottom-up at two pixels a byte, and WriteFile puts the bytes on disk.
 */
#include "tools/artwork/led_sheet.h"

#include <fstream>

namespace haldra::artwork {
namespace {

// Indices into the standard palette.
constexpr std::uint8_t Black = 0;
// Each value is a position in kStandardPalette; Maroon, 1, is {128, 0, 0}.
constexpr std::uint8_t Maroon = 1;
constexpr std::uint8_t DarkGreen = 2;
constexpr std::uint8_t Olive = 3;
constexpr std::uint8_t Navy = 4;
constexpr std::uint8_t Silver = 7;
constexpr std::uint8_t Grey = 8;
constexpr std::uint8_t BrightRed = 9;
constexpr std::uint8_t Lime = 10;
constexpr std::uint8_t BrightYellow = 11;
constexpr std::uint8_t BrightBlue = 12;
constexpr std::uint8_t Magenta = 13;
constexpr std::uint8_t White = 15;

constexpr int kCell = 16;

struct LampColours {
    std::uint8_t fill, rim;
    bool highlight;
};

// Row order of the bitmap: red, green, yellow, blue.
constexpr std::array<std::array<std::uint8_t, 2>, 4> kBrightAndDim{{
    {BrightRed, Maroon},
    {Lime, DarkGreen},
    {BrightYellow, Olive},
    {BrightBlue, Navy},
}};

// The column picks the mode: 0 is lit, with bright fill, dim rim and the white highlight; 1 is
// dark, with dim fill and black rim; anything else is grey. colourRow indexes kBrightAndDim
// unchecked, so it must be 0 to 3.
LampColours ColoursFor(int colourRow, int mode) {
    const auto [bright, dim] = kBrightAndDim[colourRow];
    switch (mode) {
        case 0:
            return {bright, dim, true};
        case 1:
            return {dim, Black, false};
        default:
            return {Silver, Grey, false};
    }
}

// Distance is measured from the pixel's centre, half a pixel in from its corner.
double SquaredDistance(int x, int y, double cx, double cy) {
    const double dx = x + 0.5 - cx;
    const double dy = y + 0.5 - cy;
    return dx * dx + dy * dy;
}

// Index of a cell pixel, or Magenta where the lamp leaves the cell bare.
std::uint8_t LampPixel(int x, int y, bool square, LampColours colours) {
    // A square lamp covers the whole cell, so it never returns Magenta. Its rim is the one-pixel
    // border, and its highlight is the 2 × 2 block at x and y 3 to 4.
    if (square) {
        const bool edge = x == 0 || y == 0 || x == kCell - 1 || y == kCell - 1;
        if (edge) {
            return colours.rim;
        }
        const bool spot = x >= 3 && x <= 4 && y >= 3 && y <= 4;
        return colours.highlight && spot ? White : colours.fill;
    }
    // A round lamp is centred on (8, 8). Beyond radius 7 the cell is bare, between 5.8 and 7 is
    // rim, and a 1.3-radius highlight sits up-left at (5.5, 5.5). Pixel (0, 8) has its centre at
    // (0.5, 8.5): 7.5² + 0.5² = 56.5 > 49, so it is Magenta.
    const double d2 = SquaredDistance(x, y, 8.0, 8.0);
    if (d2 > 7.0 * 7.0) {
        return Magenta;
    }
    if (d2 > 5.8 * 5.8) {
        return colours.rim;
    }
    const bool spot = SquaredDistance(x, y, 5.5, 5.5) <= 1.3 * 1.3;
    return colours.highlight && spot ? White : colours.fill;
}

// Writes the value low byte first; a bytes count of 2 keeps only the low 16 bits.
void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

const std::array<PaletteEntry, 16> kStandardPalette{{
    {0, 0, 0},
    {128, 0, 0},
    {0, 128, 0},
    {128, 128, 0},
    {0, 0, 128},
    {128, 0, 128},
    {0, 128, 128},
    {192, 192, 192},
    {128, 128, 128},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {0, 0, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

IndexedImage DrawLedSheet() {
    // 3 columns × 16 = 48 wide and 8 rows × 16 = 128 high; pixels are then sized to 6144 entries.
    IndexedImage image{3 * kCell, 8 * kCell, {}};
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        // Cell rows 0 to 3 are round lamps and 4 to 7 square; row % 4 picks the same four colours
        // for both halves.
        const int row = y / kCell;
        const bool square = row >= 4;
        for (int x = 0; x < image.width; ++x) {
            const LampColours colours = ColoursFor(row % 4, x / kCell);
            image.pixels[static_cast<std::size_t>(y) * image.width + x] =
                LampPixel(x % kCell, y % kCell, square, colours);
        }
    }
    return image;
}

std::vector<std::uint8_t> EncodeBmp4(const IndexedImage& image) {
    constexpr std::uint32_t kFileHeader = 14;
    constexpr std::uint32_t kInfoHeader = 40;
    constexpr std::uint32_t kPaletteBytes = 16 * 4;
    // Two pixels a byte, each row padded to whole 32-bit words.
    const std::uint32_t rowBytes = ((static_cast<std::uint32_t>(image.width) * 4 + 31) / 32) * 4;
    const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(image.height);
    // 14 + 40 + 64 = 118, where the pixel data starts.
    const std::uint32_t pixelOffset = kFileHeader + kInfoHeader + kPaletteBytes;

    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    PutLE(out, pixelOffset + imageBytes, 4);
    PutLE(out, 0, 4);  // reserved
    PutLE(out, pixelOffset, 4);

    PutLE(out, kInfoHeader, 4);
    PutLE(out, static_cast<std::uint32_t>(image.width), 4);
    PutLE(out, static_cast<std::uint32_t>(image.height), 4);  // positive: bottom-up
    PutLE(out, 1, 2);                                         // planes
    PutLE(out, 4, 2);                                         // bits per pixel
    PutLE(out, 0, 4);                                         // uncompressed
    PutLE(out, imageBytes, 4);
    PutLE(out, 3780, 4);  // 96 dots per inch, as pixels per metre
    PutLE(out, 3780, 4);
    PutLE(out, 16, 4);  // colours used
    PutLE(out, 0, 4);   // all of them important

    // Each BMP palette entry is stored blue, green, red, then a zero byte.
    for (const PaletteEntry& entry : kStandardPalette) {
        out.push_back(entry.b);
        out.push_back(entry.g);
        out.push_back(entry.r);
        out.push_back(0);
    }

    // BMP rows are written from the image's bottom row up, while pixels keeps the top row first.
    for (int y = image.height - 1; y >= 0; --y) {
        const std::uint8_t* row = &image.pixels[static_cast<std::size_t>(y) * image.width];
        std::uint32_t written = 0;
        for (int x = 0; x < image.width; x += 2) {
            const std::uint8_t high = row[x];
            // With an odd width, the last byte's low nibble is padded with 0.
            const std::uint8_t low = x + 1 < image.width ? row[x + 1] : 0;
            // The left pixel of each pair goes in the high nibble.
            out.push_back(static_cast<std::uint8_t>((high << 4) | low));
            ++written;
        }
        // Zero bytes fill each row out to rowBytes.
        for (; written < rowBytes; ++written) {
            out.push_back(0);
        }
    }
    return out;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // trunc replaces any earlier file at the path. The stream's state after the write reports
    // failure to open as well as failure to write.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace haldra::artwork
