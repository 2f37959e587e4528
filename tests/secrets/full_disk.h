// Files cannot grow past a few bytes while this lives, as on a full disk:
// every settings write fails and what is on disk stays as it was. It stops
// the superuser too, whom a read-only folder would not.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace haldra::testing {

class ScopedFullDisk {
  public:
    ScopedFullDisk() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed test
        rlimit tiny = saved_;
        tiny.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~ScopedFullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    ScopedFullDisk(const ScopedFullDisk&) = delete;
    ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

  private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

}  // namespace haldra::testing
