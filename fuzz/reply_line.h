// The reply line as the program must read it off the wire, written out
// plainly so that the fuzz targets can hold the real code against it: LF
// bytes are ignored, CR ends the line, at most the first 147 characters
// before the CR are kept, the last two kept are the check characters, and
// the text ends at its first zero byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "link/frame.h"

namespace haldra::fuzz {

struct ExpectedReply {
    std::string text;
    std::size_t consumed = 0;  // bytes up to and including the CR
};

// The first reply line in bytes, or nothing when no CR arrives.
inline std::optional<ExpectedReply> FirstReplyLine(std::string_view bytes) {
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if (byte == '\n') {
            continue;
        }
        if (byte == '\r') {
            std::string text = line.size() > 2 ? line.substr(0, line.size() - 2) : std::string();
            text.resize(std::min(text.size(), text.find('\0')));
            return ExpectedReply{std::move(text), i + 1};
        }
        if (line.size() < link::kMaxReplyChars) {
            line.push_back(byte);
        }
    }
    return std::nullopt;
}

}  // namespace haldra::fuzz
