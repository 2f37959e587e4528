// A fixture step that cannot be taken ends the test: the exception reaches
// the test body, where GoogleTest reports it, rather than the test carrying
// on past a step that did not happen.
#pragma once

#include <stdexcept>
#include <string>

namespace haldra::testing {

inline void RequireStep(bool done, const std::string& what) {
    if (!done) {
        throw std::runtime_error(what);
    }
}

}  // namespace haldra::testing
