// Writes the program's artwork into the directory given: the indicator lamp
// bitmap and the application icon as PNGs and SVG.
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/artwork/app_icon.h"
#include "tools/artwork/led_sheet.h"

int main(int argc, char** argv) {
    // Anything other than exactly one argument prints usage and exits with status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    using namespace haldra::artwork;

    // ok accumulates every result. Each later write is placed before && ok, so it still runs after
    // an earlier failure.
    bool ok = WriteFile(directory + "/led.bmp", EncodeBmp4(DrawLedSheet()));
    for (const int size : {32, 48, 64, 128, 256}) {
        const std::string path = directory + "/icon-" + std::to_string(size) + ".png";
        ok = RenderAppIcon(size).save(QString::fromStdString(path), "PNG") && ok;
    }
    const std::string svg = AppIconSvg();
    ok =
        WriteFile(directory + "/icon.svg", std::vector<std::uint8_t>(svg.begin(), svg.end())) && ok;
    // Any failed write exits with status 1, after all writes have been tried.
    if (!ok) {
        std::fprintf(stderr, "%s: could not write the artwork into %s\n", argv[0],
                     directory.c_str());
        return 1;
    }
    return 0;
}
