// How haldra-cli tells which of its modes the command line asks for.
#pragma once

#include <string_view>

namespace haldra::cli {

// The command line holds option (--journal, --self-check) and asks for no
// help or version, which the program's main answers first.
inline bool WantsMode(int argc, char** argv, std::string_view option) {
    bool wanted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            return false;
        }
        wanted = wanted || arg == option;
    }
    return wanted;
}

}  // namespace haldra::cli
