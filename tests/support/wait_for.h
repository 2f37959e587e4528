// Waits, sleeping a little between looks, until a condition a thread of
// the program will make true holds; false when it did not within the limit.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace haldra::testing {

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace haldra::testing
