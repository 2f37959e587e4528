// What a fuzz target does when the code under test disagrees with what it
// must do: say what and with which bytes, then abort so that libFuzzer keeps
// the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

namespace haldra::fuzz {

// Bytes as a C string literal would write them, so that a report shows CR,
// LF, zero bytes and 8-bit characters.
inline std::string Quoted(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        }
    }
    return out + "\"";
}

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "\nFuzz check failed: %s\n", what.c_str());
    std::abort();
}

inline void Require(bool holds, const char* what) {
    if (!holds) {
        Fail(what);
    }
}

// The description is put together only when the check fails: the targets
// run their checks millions of times.
template <typename Describe>
requires std::is_invocable_r_v<std::string, Describe>
void Require(bool holds, Describe&& describe) {
    if (!holds) {
        Fail(describe());
    }
}

}  // namespace haldra::fuzz
