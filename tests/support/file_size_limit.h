// Writes beyond limit bytes fail (EFBIG) while it lives, as on a full disk:
// a settings write fails and what is on disk stays as it was. It stops the
// superuser too, whom a read-only folder would not.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace haldra::testing {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed test
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

// Too small for any settings file.
inline constexpr rlim_t kFullDisk = 16;

}  // namespace haldra::testing
