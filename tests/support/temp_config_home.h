// A throw-away XDG_CONFIG_HOME so that tests never touch the user's
// device-map folder or settings.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace haldra::testing {

class TempConfigHome {
  public:
    TempConfigHome() {
        char pattern[] = "/tmp/haldra-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        old_ = hadOld_ ? old : "";
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    ~TempConfigHome() {
        if (hadOld_) {
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path portsFolder() const { return root_ / "Haldra Control Panel" / "ports"; }
    // Makes "comN" in the device-map folder point at target.
    void MapPort(int comNumber, const std::filesystem::path& target) const {
        std::filesystem::create_directories(portsFolder());
        const auto link = portsFolder() / ("com" + std::to_string(comNumber));
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
        std::filesystem::create_symlink(target, link);
    }

  private:
    std::filesystem::path root_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace haldra::testing
