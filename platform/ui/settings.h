// The per-user settings store: organisation "Haldra Control Panel",
// application the executable's base name, sections as groups. On Linux it
// lives in $XDG_CONFIG_HOME/Haldra Control Panel/<name>.conf, readable by
// its owner only. Writes are kept in memory until Sync, which replaces the
// file in one atomic step; the first Sync that fails is told in a message
// box, and what it could not write is kept for the run and tried again at
// the next Sync. A path that is no regular file (a FIFO, a directory) is
// not opened: the store starts empty, keeps what is written for the run and
// says once that nothing can be saved.
#pragma once

#include <memory>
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
    void WriteProfileInt(const std::string& section, const std::string& key, int value);
    void WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value);
    enum class OnFailure { TellOnce, Quiet };
    // Writes the changes made since the last successful Sync; false when the
    // file could not be written. Quiet leaves the telling to the caller.
    bool Sync(OnFailure onFailure = OnFailure::TellOnce);
    // Drops a change that no Sync has written, so that the value reads
    // again as the file holds it.
    void DiscardUnsaved(const std::string& section, const std::string& key);
    std::string FilePath() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace haldra::ui
