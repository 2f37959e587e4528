/*
 * Tests the Settings store that keeps the program's profile values. Writes stay in memory until
 * Sync replaces the file, which is kept readable by its owner only. A failed save warns once while
 * the values last for the run, and an unusable file such as a FIFO is refused with defaults in
 * force. Each SettingsTest case gets a store name of its own and a path cleared before and after
 * it, and ScopedMessageBoxRecorder catches the warnings instead of showing windows.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/ui/message_box.h"
#include "platform/ui/settings.h"
#include "tests/ui/test_support.h"

namespace haldra::ui {
namespace {

// Each test gets a store of its own name under the run's private
// XDG_CONFIG_HOME (set by main before the application started).
class SettingsTest : public testing::Test {
  protected:
    void SetUp() override {
        name_ = std::string("settings-") +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        // A throwaway store of the same name gives the path every store in the test will use, so
        // the file can be cleared before any of them reads it.
        path_ = Settings(name_).FilePath();
        std::error_code ignored;
        // The error_code form never throws when nothing is there, and remove_all also clears a
        // directory or link that a spoiled case left behind.
        std::filesystem::remove_all(path_, ignored);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string name_;
    std::string path_;
};

// Gives the rwx bits of the file a link leads to, or 0 when stat fails, so a missing file never
// passes as 0600.
unsigned PermissionBits(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

TEST_F(SettingsTest, FileIsReadableByItsOwnerOnly) {
    {
        Settings settings(name_);
        settings.WriteProfileInt("Configuration", "COM Port", 3);
        // The block closes the store before the bits are checked, so only what Sync wrote is
        // tested.
        ASSERT_TRUE(settings.Sync());
    }
    EXPECT_EQ(PermissionBits(path_), 0600u);
    // A file an earlier run left readable to others is closed up too.
    ::chmod(path_.c_str(), 0644);
    // A new store writing over the 0644 file must tighten it back to 0600 as it saves.
    Settings settings(name_);
    settings.WriteProfileInt("Configuration", "COM Port", 4);
    ASSERT_TRUE(settings.Sync());
    EXPECT_EQ(PermissionBits(path_), 0600u);
}

TEST_F(SettingsTest, WriteFailuresAreToldOnceAndValuesLastTheRun) {
    struct Case {
        const char* what;
        // spoil puts something unusable at the file's path before the store is made.
        std::function<void(const std::string&)> spoil;
    };
    // The read-only case changes this folder, and each pass of the loop gives it owner_all again
    // at its end.
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    std::vector<Case> cases = {
        {"a directory in place of the file",
         [](const std::string& path) { std::filesystem::create_directories(path); }},
        {"a dangling link in place of the file",
         [](const std::string& path) {
             std::filesystem::create_symlink("/nonexistent-haldra-dir/settings.conf", path);
         }},
    };
    // The superuser writes into a read-only folder all the same.
    if (::geteuid() != 0) {
        cases.push_back({"a read-only folder", [&folder](const std::string&) {
                             std::filesystem::permissions(folder,
                                                          std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_exec);
                         }});
    }
    for (const Case& c : cases) {
        // This throwing form removes the previous case's directory or link, so each case starts
        // from an empty path.
        std::filesystem::remove_all(path_);
        c.spoil(path_);
        // The recorder lives for one pass, so the count of boxes belongs to this case alone.
        ScopedMessageBoxRecorder boxes;
        Settings settings(name_);
        settings.WriteProfileInt("Configuration", "COM Port", 3);
        EXPECT_FALSE(settings.Sync()) << c.what;
        settings.WriteProfileInt("Configuration", "Setpoint", 1);
        EXPECT_FALSE(settings.Sync()) << c.what;
        // Two failed Syncs and only one box: the warning is told once.
        ASSERT_EQ(boxes.calls().size(), 1u) << c.what;
        EXPECT_EQ(boxes.calls()[0].caption, "Warning");
        EXPECT_NE(boxes.calls()[0].text.find(path_), std::string::npos) << boxes.calls()[0].text;
        // The value from the failed save is still read back from memory.
        EXPECT_EQ(settings.GetProfileInt("Configuration", "COM Port", 0), 3) << c.what;
        // Restoring the folder lets the next pass and TearDown remove what is inside it; cases
        // that never changed it are unaffected.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
}

// Gives 0 when stat fails; a new inode after Sync shows the file was replaced rather than
// rewritten in place.
ino_t Inode(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A profile save makes dozens of writes; the file is replaced once, at Sync.
TEST_F(SettingsTest, WritesWaitForSyncAndGoToDiskTogether) {
    Settings settings(name_);
    settings.WriteProfileInt("Table", "Line", 0);
    ASSERT_TRUE(settings.Sync());
    const ino_t before = Inode(path_);
    for (int step = 1; step <= 10; ++step) {
        settings.WriteProfileString("Table", "Exp_time" + std::to_string(step), "2.5");
    }
    settings.WriteProfileInt("Table", "Line", 10);
    EXPECT_EQ(settings.GetProfileInt("Table", "Line", -1), 10);
    // Eleven writes after the first Sync, and the inode is still the same: nothing reached the
    // disk yet.
    EXPECT_EQ(Inode(path_), before) << "the file was written before Sync";

    ASSERT_TRUE(settings.Sync());
    EXPECT_NE(Inode(path_), before);
    // A fresh store reads only what is on disk, so these checks prove Sync wrote the later values.
    const Settings fresh(name_);
    EXPECT_EQ(fresh.GetProfileInt("Table", "Line", -1), 10);
    EXPECT_EQ(fresh.GetProfileString("Table", "Exp_time10", ""), "2.5");
}

// A failed Sync keeps its changes for the next one, which reports on its own
// outcome; a change discarded meanwhile is never written.
TEST_F(SettingsTest, SyncAfterAFailureTellsItsOwnOutcome) {
    ScopedMessageBoxRecorder boxes;
    Settings settings(name_);
    settings.WriteProfileString("Security", "Key", "old");
    ASSERT_TRUE(settings.Sync());

    // A dangling link in place of the file makes the next Sync fail.
    std::filesystem::remove(path_);
    std::filesystem::create_symlink("/nonexistent-haldra-dir/settings.conf", path_);
    settings.WriteProfileString("Security", "Key", "new");
    settings.WriteProfileInt("Configuration", "COM Port", 3);
    // Quiet makes the failure return false without showing a box.
    EXPECT_FALSE(settings.Sync(Settings::OnFailure::Quiet));
    EXPECT_TRUE(boxes.calls().empty()) << boxes.summary();
    // Dropping the pending "new" gives back "old" from the last good save, while the unsaved COM
    // Port stays pending.
    settings.DiscardUnsaved("Security", "Key");
    EXPECT_EQ(settings.GetProfileString("Security", "Key", ""), "old");
    EXPECT_EQ(settings.GetProfileInt("Configuration", "COM Port", 0), 3);

    // With the link gone, this Sync succeeds and returns true despite the earlier failure.
    std::filesystem::remove(path_);
    EXPECT_TRUE(settings.Sync());
    const Settings fresh(name_);
    EXPECT_EQ(fresh.GetProfileString("Security", "Key", ""), "old");
    EXPECT_EQ(fresh.GetProfileInt("Configuration", "COM Port", 0), 3);
}

TEST_F(SettingsTest, FifoInPlaceOfTheFileIsRefusedAndDefaultsUsed) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // Were the FIFO opened for reading, this writer would be the only way
    // out of the wait; the test then fails instead of hanging.
    std::atomic<bool> done{false};
    // rescued records whether the rescuer had to free a blocked open.
    std::atomic<bool> rescued{false};
    std::thread rescuer([&] {
        // Waits up to 50 × 100 ms, that is 5 seconds, for the store to be made.
        for (int i = 0; i < 50 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!done) {
            rescued = true;
            // Opening for writing releases a reader blocked in open on the FIFO.
            const int fd = ::open(path_.c_str(), O_WRONLY);
            ::close(fd);
        }
    });
    ScopedMessageBoxRecorder boxes;
    {
        Settings settings(name_);
        // Set as soon as the constructor returns, so a store that refused the FIFO never lets the
        // rescuer act.
        done = true;
        // The FIFO is refused, so the default 7 comes back.
        EXPECT_EQ(settings.GetProfileInt("Configuration", "Setpoint", 7), 7);
        settings.WriteProfileInt("Configuration", "Setpoint", 1);
        EXPECT_EQ(settings.GetProfileInt("Configuration", "Setpoint", 7), 1);
    }
    rescuer.join();
    EXPECT_FALSE(rescued);
    EXPECT_EQ(boxes.calls().size(), 1u);
    struct stat status {};
    // lstat checks the path itself, so a FIFO replaced by a regular file would fail here.
    ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO is left as it was";
}

TEST_F(SettingsTest, MissingOrNonIntegerValuesGiveTheDefault) {
    Settings settings(name_);
    // "power" and "3 rows" are not whole integers, so GetProfileInt gives their defaults.
    settings.WriteProfileString("Configuration", "Setpoint", "power");
    settings.WriteProfileString("Table", "Line", "3 rows");

    EXPECT_EQ(settings.GetProfileInt("Configuration", "COM Port", 0), 0);
    EXPECT_EQ(settings.GetProfileInt("Table", "Line", -1), -1);
    EXPECT_EQ(settings.GetProfileInt("Configuration", "Setpoint", 0), 0);
    EXPECT_EQ(settings.GetProfileString("Table", "Cycle", "0"), "0");
}

TEST_F(SettingsTest, ValuesSurviveAFreshStore) {
    {
        Settings settings(name_);
        settings.WriteProfileInt("Configuration", "COM Port", 4);
        settings.WriteProfileInt("Table", "Line", -1);
        settings.WriteProfileString("Table", "Exp_time1", "2.5");
        // An empty value is stored and later read back as "", not as the default.
        settings.WriteProfileString("Table", "Cycle", "");
        // Commas, equals signs, quotes, brackets and a non-ASCII character must survive the round
        // trip unchanged.
        settings.WriteProfileString("Table", "Note", "a, b = c; \"d\" [e] °");
        settings.Sync();
    }
    const Settings settings(name_);
    EXPECT_EQ(settings.GetProfileInt("Configuration", "COM Port", 0), 4);
    EXPECT_EQ(settings.GetProfileInt("Table", "Line", 0), -1);
    EXPECT_EQ(settings.GetProfileString("Table", "Exp_time1", "0"), "2.5");
    EXPECT_EQ(settings.GetProfileString("Table", "Cycle", "0"), "") << "stored empty, not missing";
    EXPECT_EQ(settings.GetProfileString("Table", "Note", ""), "a, b = c; \"d\" [e] °");
    // "2.5" is not an integer, so the default 7 is returned.
    EXPECT_EQ(settings.GetProfileInt("Table", "Exp_time1", 7), 7);
}

TEST_F(SettingsTest, FileLivesUnderTheOrganisationInTheConfigDirectory) {
    // main set this to a temporary directory before the application started.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(configHome.isEmpty());

    Settings named(name_);
    named.WriteProfileInt("Configuration", "Setpoint", 1);
    named.Sync();
    const QString expected =
        configHome + "/Haldra Control Panel/" + QString::fromStdString(name_) + ".conf";
    EXPECT_EQ(QString::fromStdString(named.FilePath()), expected);
    ASSERT_TRUE(QFile::exists(expected));
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The section header in the text shows the values were written as bracketed sections.
    EXPECT_TRUE(file.readAll().contains("[Configuration]"));

    // Unnamed, the store takes the executable's name.
    EXPECT_EQ(QString::fromStdString(Settings().FilePath()),
              configHome + "/Haldra Control Panel/ui_tests.conf");
}

}  // namespace
}  // namespace haldra::ui
