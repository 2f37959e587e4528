// What a rule of controlled production answers: the new value, or a
// refusal in words that the panel shows as it is and the journal keeps.
// A refusal always carries its reason, so that no window has to invent one.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace haldra::production {

template <typename T>
class Outcome {
  public:
    static Outcome Accepted(T value) {
        Outcome outcome;
        outcome.value_ = std::move(value);
        return outcome;
    }
    // why is one sentence ending in a full stop; never empty.
    static Outcome Refused(std::string why) {
        Outcome outcome;
        outcome.why_ = why.empty() ? std::string("Refused without a reason.") : std::move(why);
        return outcome;
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const { return *value_; }
    // Empty when ok().
    const std::string& why() const { return why_; }

  private:
    Outcome() = default;
    std::optional<T> value_;
    std::string why_;
};

}  // namespace haldra::production
