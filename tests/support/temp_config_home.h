// A throw-away XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_STATE_HOME so that
// tests never touch the user's device-map folder, settings, journal or the
// records held over for it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace haldra::testing {

class TempConfigHome {
  public:
    TempConfigHome() {
        char pattern[] = "/tmp/haldra-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        config_ = Replace("XDG_CONFIG_HOME", root_.string());
        data_ = Replace("XDG_DATA_HOME", (root_ / "data").string());
        state_ = Replace("XDG_STATE_HOME", (root_ / "state").string());
    }
    ~TempConfigHome() {
        Restore("XDG_CONFIG_HOME", config_);
        Restore("XDG_DATA_HOME", data_);
        Restore("XDG_STATE_HOME", state_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path portsFolder() const { return root_ / "Haldra Control Panel" / "ports"; }
    // Where the program keeps its journal unless told otherwise.
    std::filesystem::path journalFile() const {
        return root_ / "data" / "Haldra Control Panel" / "journal.sqlite";
    }
    // Makes "comN" in the device-map folder point at target.
    void MapPort(int comNumber, const std::filesystem::path& target) const {
        std::filesystem::create_directories(portsFolder());
        const auto link = portsFolder() / ("com" + std::to_string(comNumber));
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
        std::filesystem::create_symlink(target, link);
    }

  private:
    using Saved = std::optional<std::string>;
    static Saved Replace(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        Saved saved = old ? Saved(old) : std::nullopt;
        ::setenv(name, value.c_str(), 1);
        return saved;
    }
    static void Restore(const char* name, const Saved& saved) {
        if (saved) {
            ::setenv(name, saved->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::filesystem::path root_;
    Saved config_;
    Saved data_;
    Saved state_;
};

}  // namespace haldra::testing
