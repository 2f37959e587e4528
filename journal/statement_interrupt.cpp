#include "journal/statement_interrupt.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include <QSqlDriver>
#include <QVariant>

namespace haldra::journal {

namespace {

// A function of the database library behind the connection's driver, as
// the driver's plugin sees it: the plugin's own copy of the library, never
// another one the process may hold. Nothing when the plugin has none to
// offer (one that has the library built in keeps its functions to itself).
void* DriverFunction(const QSqlDatabase& db, const char* name) {
    Dl_info where{};
    // The driver's meta-object lives in the plugin that made it.
    if (db.driver() == nullptr || dladdr(db.driver()->metaObject(), &where) == 0 ||
        where.dli_fname == nullptr) {
        return nullptr;
    }
    void* plugin = dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (plugin == nullptr) {
        return nullptr;
    }
    void* function = dlsym(plugin, name);
    // The plugin stays loaded: Qt keeps it while any connection may use it.
    dlclose(plugin);
    return function;
}

// The driver's handle, when it is of the type named.
void* Handle(const QSqlDatabase& db, const char* type) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || handle.typeName() == nullptr ||
        std::strcmp(handle.typeName(), type) != 0) {
        return nullptr;
    }
    return *static_cast<void* const*>(handle.constData());
}

}  // namespace

// libpq's cancel request: made on the connection's thread, sent from any.
// It is a copy of what the server needs to find the connection's backend,
// good after the connection closes, freed by the last holder.
struct StatementInterrupter::ServerCancel {
    using Cancel = int (*)(void*, char*, int);
    using Free = void (*)(void*);
    void* request = nullptr;  // PGcancel*
    Cancel cancel = nullptr;
    Free free = nullptr;
    ~ServerCancel() {
        if (request) {
            free(request);
        }
    }
};

// Cancel requests on their way to the server. A request reaches the
// backend with the server's signal, stopping whatever statement it runs
// then: once PQcancel returns, the server has sent the signal, and a
// backend that gets it between statements lets it go.
struct StatementInterrupter::CancelsInFlight {
    std::mutex mutex;
    std::condition_variable sent;
    int sending = 0;
};

namespace {

// A server that takes longer than this to take a cancel request (one out
// of reach) stops no later read either: its connection is not answering.
constexpr auto kCancelWait = std::chrono::seconds(2);

}  // namespace

StatementInterrupter::StatementInterrupter() : inFlight_(std::make_shared<CancelsInFlight>()) {}

StatementInterrupter::~StatementInterrupter() {
    Detach();
}

int StatementInterrupter::Progress(void* self) {
    return static_cast<StatementInterrupter*>(self)->stopping_ ? 1 : 0;
}

bool StatementInterrupter::Attach(QSqlDatabase& db) {
    Detach();
    if (void* sqlite = Handle(db, "sqlite3*")) {
        const auto interrupt =
            reinterpret_cast<void (*)(void*)>(DriverFunction(db, "sqlite3_interrupt"));
        const auto progress = reinterpret_cast<void (*)(void*, int, int (*)(void*), void*)>(
            DriverFunction(db, "sqlite3_progress_handler"));
        if (!interrupt || !progress) {
            return false;
        }
        // Asked every thousand steps of a statement's program: a few
        // microseconds.
        progress(sqlite, 1000, &StatementInterrupter::Progress, this);
        const std::lock_guard lock(mutex_);
        sqlite_ = sqlite;
        sqliteInterrupt_ = interrupt;
        sqliteProgress_ = progress;
        return true;
    }
    // Qt names libpq's PGconn by its struct.
    void* connection = Handle(db, "pg_conn*");
    if (!connection) {
        connection = Handle(db, "PGconn*");
    }
    if (connection) {
        using Get = void* (*)(void*);
        const auto get = reinterpret_cast<Get>(DriverFunction(db, "PQgetCancel"));
        auto cancel = std::make_shared<ServerCancel>();
        cancel->cancel = reinterpret_cast<ServerCancel::Cancel>(DriverFunction(db, "PQcancel"));
        cancel->free = reinterpret_cast<ServerCancel::Free>(DriverFunction(db, "PQfreeCancel"));
        if (!get || !cancel->cancel || !cancel->free) {
            return false;
        }
        cancel->request = get(connection);
        if (!cancel->request) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        server_ = std::move(cancel);
        return true;
    }
    return false;
}

void StatementInterrupter::Detach() {
    const std::lock_guard lock(mutex_);
    if (sqlite_) {
        sqliteProgress_(sqlite_, 0, nullptr, nullptr);
    }
    sqlite_ = nullptr;
    sqliteInterrupt_ = nullptr;
    sqliteProgress_ = nullptr;
    server_.reset();
}

void StatementInterrupter::Interrupt() {
    stopping_ = true;
    const std::lock_guard lock(mutex_);
    // Under the lock: the connection cannot close meanwhile.
    if (sqlite_) {
        sqliteInterrupt_(sqlite_);
    }
    if (server_) {
        {
            const std::lock_guard count(inFlight_->mutex);
            ++inFlight_->sending;
        }
        std::thread([cancel = server_, inFlight = inFlight_] {
            char why[256];
            cancel->cancel(cancel->request, why, sizeof why);
            const std::lock_guard count(inFlight->mutex);
            --inFlight->sending;
            inFlight->sent.notify_all();
        }).detach();
    }
}

void StatementInterrupter::Rearm() {
    stopping_ = false;
    std::unique_lock count(inFlight_->mutex);
    inFlight_->sent.wait_for(count, kCancelWait, [&] { return inFlight_->sending == 0; });
}

}  // namespace haldra::journal
