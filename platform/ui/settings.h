// The per-user settings store: organisation "Haldra Control Panel",
// application the executable's base name, sections as groups. On Linux it
// lives in $XDG_CONFIG_HOME/Haldra Control Panel/<name>.conf, readable by
// its owner only. Writes are kept in memory until Sync, which replaces the
// file in one atomic step; the first Sync that fails is told in a message
// box, and what it could not write is kept for the run and tried again at
// the next Sync. A path that is no regular file (a FIFO, a directory) is
// not opened: the store starts empty, keeps what is written for the run and
// says once that nothing can be saved.
//
// Over the user's file lies the station's: a machine-wide file that the
// station's administrator keeps under /etc. A key set there wins: it reads
// as the station has it, and a write to it is refused (the write returns
// false and nothing is kept). A station file that cannot be read, or is
// damaged, is said once; what could be read of it still holds.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace haldra::ui {

class Settings {
  public:
    // applicationName empty: the executable's base name (a fixed name when
    // that cannot be had).
    explicit Settings(const std::string& applicationName = {});
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    int GetProfileInt(const std::string& section, const std::string& key, int defaultValue) const;
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const;
    // False when the station holds the key: the value is not kept.
    bool WriteProfileInt(const std::string& section, const std::string& key, int value);
    bool WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value);
    // The station's file holds the key, so that the user cannot change it.
    bool SetByStation(const std::string& section, const std::string& key) const;
    // The value as the station's file holds it, nothing when it holds none:
    // for settings that only the station may make (mode, roles).
    std::optional<std::string> StationValue(const std::string& section,
                                            const std::string& key) const;
    enum class OnFailure { TellOnce, Quiet };
    // Writes the changes made since the last successful Sync; false when the
    // file could not be written. Quiet leaves the telling to the caller.
    bool Sync(OnFailure onFailure = OnFailure::TellOnce);
    // Drops a change that no Sync has written, so that the value reads
    // again as the file holds it.
    void DiscardUnsaved(const std::string& section, const std::string& key);
    std::string FilePath() const;

    // /etc/haldra-control-panel/haldra-control-panel.conf, unless a test
    // named another. The path is compiled in, and no environment variable
    // or option moves it: an operator could otherwise start the program
    // with a file of their own and leave the station's unlock code,
    // password and roles behind.
    static std::string StationFilePath();
    // For tests only: the station's file that stores made from now on read.
    static void SetStationFilePathForTesting(const std::string& path);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace haldra::ui
