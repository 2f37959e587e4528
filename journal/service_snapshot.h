// A read-only copy of the station's journal, asked of the journal service
// (haldra-journald) on its socket: operators cannot open the service's
// file, but any of them may read a copy of it. The service answers with a
// sealed memory file that holds the journal as one moment saw it, so that
// a reader needs no lock and sees no row change while it reads.
#pragma once

#include <chrono>
#include <cstdint>

#include <QString>

namespace haldra::journal {

// The station's service socket, where the service listens when the
// system's service manager started it.
inline constexpr char kStationServiceSocket[] = "/run/haldra-control-panel/journald.sock";

// How long a reader waits for its copy: the service waits a moment for
// its writer, then copies the whole journal, perhaps after another
// reader's copy.
inline constexpr std::chrono::milliseconds kSnapshotLimit = std::chrono::seconds(60);

// The copy's descriptor, closed with it.
class ServiceSnapshot {
  public:
    ServiceSnapshot() = default;
    ServiceSnapshot(int fd, std::int64_t bytes) : fd_(fd), bytes_(bytes) {}
    ~ServiceSnapshot();
    ServiceSnapshot(ServiceSnapshot&& other) noexcept;
    ServiceSnapshot& operator=(ServiceSnapshot&& other) noexcept;
    ServiceSnapshot(const ServiceSnapshot&) = delete;
    ServiceSnapshot& operator=(const ServiceSnapshot&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::int64_t bytes() const { return bytes_; }
    // Writes the copy to a new file of this account's alone (0600) in
    // folder; its path, or empty with error set.
    QString WriteTo(const QString& folder, QString& error) const;
    void Close();

  private:
    int fd_ = -1;
    std::int64_t bytes_ = 0;
};

// Asks the service at socketPath for a copy of its journal; an invalid one
// with error in words when there is none: "the journal service is not
// running at …", "the journal service refused: …", "the journal service
// at … did not answer within 60 s", …
ServiceSnapshot FetchServiceSnapshot(const QString& socketPath, QString& error,
                                     std::chrono::milliseconds limit = kSnapshotLimit);

}  // namespace haldra::journal
