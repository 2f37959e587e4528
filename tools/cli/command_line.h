// How haldra-cli tells which of its modes the command line asks for.
#pragma once

#include <optional>
#include <string>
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

// The value of "--name VALUE" or "--name=VALUE" at argv[i], moving i past
// it; empty when the value was left out (another option stands in its
// place), nothing when argv[i] is another option.
inline std::optional<std::string> OptionValue(std::string_view name, int argc, char** argv,
                                              int& i) {
    const std::string_view arg = argv[i];
    if (arg == name) {
        return i + 1 < argc && std::string_view(argv[i + 1]).rfind("--", 0) != 0
                   ? std::string(argv[++i])
                   : std::string();
    }
    if (arg.size() > name.size() && arg.rfind(name, 0) == 0 && arg[name.size()] == '=') {
        return std::string(arg.substr(name.size() + 1));
    }
    return std::nullopt;
}

}  // namespace haldra::cli
