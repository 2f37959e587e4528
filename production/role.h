// The roles the production rules ask about. The panel maps the roles of
// the signed-in account onto these; the rules keep their own small set so
// that they depend on nothing but the standard library.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace haldra::production {

enum class Role : std::uint8_t { Operator, ProcessEngineer, Quality, Administrator };
inline constexpr std::array<Role, 4> kAllRoles = {Role::Operator, Role::ProcessEngineer,
                                                  Role::Quality, Role::Administrator};

class Roles {
  public:
    constexpr Roles() = default;
    constexpr Roles(std::initializer_list<Role> roles) {
        for (const Role role : roles) {
            Add(role);
        }
    }
    constexpr bool Has(Role role) const { return (bits_ & Bit(role)) != 0; }
    constexpr void Add(Role role) { bits_ = static_cast<std::uint8_t>(bits_ | Bit(role)); }
    constexpr bool operator==(const Roles&) const = default;

  private:
    static constexpr std::uint8_t Bit(Role role) {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(role));
    }
    std::uint8_t bits_ = 0;
};

}  // namespace haldra::production
