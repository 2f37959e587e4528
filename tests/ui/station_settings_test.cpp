// The station's file over the user's: what each reads, what a write does,
// and what the program says of a station file it cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/message_box.h"
#include "platform/ui/settings.h"
#include "platform/ui/station_config.h"

namespace haldra::ui {
namespace {

namespace fs = std::filesystem;

// Each test writes station files of fresh names (QSettings keeps what it
// read of a path for the process) and goes back to no station at the end.
class StationSettingsTest : public testing::Test {
  protected:
    void SetUp() override {
        name_ = std::string("station-") +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::path(Settings(name_).FilePath()).parent_path() / ("station-" + name_);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::remove(Settings(name_).FilePath());
    }
    void TearDown() override {
        Settings::SetStationFilePathForTesting((folder_ / "none.conf").string());
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        fs::remove(Settings(name_).FilePath(), ignored);
    }
    // Makes text the station's file; the returned path is the one in force.
    std::string Station(const std::string& text) {
        const fs::path path = folder_ / ("station-" + std::to_string(++count_) + ".conf");
        std::ofstream(path) << text;
        Settings::SetStationFilePathForTesting(path.string());
        return path.string();
    }
    // The user's own file, written without any station over it.
    void User(const std::function<void(Settings&)>& write) {
        Settings::SetStationFilePathForTesting((folder_ / "none.conf").string());
        Settings settings(name_);
        write(settings);
        ASSERT_TRUE(settings.Sync());
    }
    std::string UserFileText() const {
        std::ifstream file(Settings(name_).FilePath());
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::string name_;
    fs::path folder_;
    int count_ = 0;
};

TEST_F(StationSettingsTest, StationValuesWinAndTheUsersFillTheRest) {
    User([](Settings& s) {
        s.WriteProfileInt("Configuration", "Unit Unlock Code", 1111);
        s.WriteProfileString("Journal", "Server", "postgresql://mine.example/j");
        s.WriteProfileString("Unit", "Asset", "bench 3");
        s.WriteProfileInt("Configuration", "COM Port", 4);
    });
    // Written by hand as an administrator would: spaces around "=" and in
    // keys, comments of both kinds, an empty value that still counts.
    Station(
        "# the line's station\n"
        "; set by IT\n"
        "[Configuration]\n"
        "Unit Unlock Code = 1234\n"
        "[Journal]\n"
        "Server =\n"
        "[Unit]\n"
        "Asset = Line 2, cell 4\n");
    const Settings settings(name_);
    const struct {
        const char* section;
        const char* key;
        std::string value;
        bool byStation;
    } cases[] = {
        {"Configuration", "Unit Unlock Code", "1234", true},
        {"Journal", "Server", "", true},
        {"Unit", "Asset", "Line 2, cell 4", true},
        {"Configuration", "COM Port", "4", false},
        {"Journal", "File", "(none)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(settings.GetProfileString(c.section, c.key, "(none)"), c.value);
        EXPECT_EQ(settings.SetByStation(c.section, c.key), c.byStation);
        EXPECT_EQ(settings.StationValue(c.section, c.key).has_value(), c.byStation);
    }
    EXPECT_EQ(settings.GetProfileInt("Configuration", "Unit Unlock Code", 0), 1234);
}

TEST_F(StationSettingsTest, WritesToStationKeysAreRefusedAndNeverStored) {
    Station("[Configuration]\nUnit Unlock Code = 1234\n");
    Settings settings(name_);
    EXPECT_FALSE(settings.WriteProfileInt("Configuration", "Unit Unlock Code", 9999));
    EXPECT_FALSE(settings.WriteProfileString("Configuration", "Unit Unlock Code", "9999"));
    EXPECT_TRUE(settings.WriteProfileInt("Configuration", "COM Port", 2));
    EXPECT_EQ(settings.GetProfileInt("Configuration", "Unit Unlock Code", 0), 1234);
    ASSERT_TRUE(settings.Sync());
    const std::string file = UserFileText();
    EXPECT_EQ(file.find("9999"), std::string::npos) << file;
    EXPECT_NE(file.find("COM%20Port=2"), std::string::npos) << file;
}

// Whatever the station's file is, the program starts on the user's values,
// and says once (not at every read or write) when the file was unusable.
TEST_F(StationSettingsTest, AStationFileItCannotUseIsToldOnceAndTheUsersValuesHold) {
    User([](Settings& s) { s.WriteProfileString("Unit", "Asset", "bench 3"); });
    struct Case {
        const char* what;
        std::function<std::string()> make;  // the station path in force
        std::size_t boxes;
        std::string asset;  // as read afterwards
    };
    std::vector<Case> cases = {
        {"no station file", [&] { return (folder_ / "absent.conf").string(); }, 0, "bench 3"},
        {"a directory",
         [&] {
             fs::create_directories(folder_ / "dir.conf");
             return (folder_ / "dir.conf").string();
         },
         1, "bench 3"},
        {"a FIFO, never opened",
         [&] {
             ::mkfifo((folder_ / "fifo.conf").c_str(), 0644);
             return (folder_ / "fifo.conf").string();
         },
         1, "bench 3"},
        {"a dangling link",
         [&] {
             fs::create_symlink("/nonexistent-haldra-dir/station.conf", folder_ / "link.conf");
             return (folder_ / "link.conf").string();
         },
         1, "bench 3"},
        // What QSettings could read still holds, the rest is the user's.
        {"a damaged section line",
         [&] { return Station("[Unit\nAsset = from the station\n"); }, 1, "from the station"},
    };
    // The superuser reads any file.
    if (::geteuid() != 0) {
        cases.push_back({"a file it may not read",
                         [&] {
                             const std::string path = Station("[Unit]\nAsset = hidden\n");
                             fs::permissions(path, fs::perms::none);
                             return path;
                         },
                         1, "bench 3"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.make();
        Settings::SetStationFilePathForTesting(path);
        ScopedMessageBoxRecorder boxes;
        Settings settings(name_);
        EXPECT_EQ(settings.GetProfileString("Unit", "Asset", ""), c.asset);
        EXPECT_EQ(settings.GetProfileString("Journal", "Server", "none"), "none");
        EXPECT_TRUE(settings.WriteProfileInt("Configuration", "COM Port", 5));
        EXPECT_TRUE(settings.Sync());
        ASSERT_EQ(boxes.calls().size(), c.boxes) << boxes.summary();
        if (c.boxes > 0) {
            EXPECT_EQ(boxes.calls()[0].caption, "Warning");
            EXPECT_NE(boxes.calls()[0].text.find(path), std::string::npos) << boxes.summary();
        }
    }
}

// The station's warning does not use up the one about the user's own file.
TEST_F(StationSettingsTest, AFailedSaveIsStillToldAfterTheStationsWarning) {
    Station("[Unit\nAsset = x\n");
    ScopedMessageBoxRecorder boxes;
    Settings settings(name_);
    fs::create_directories(settings.FilePath());  // the user's file cannot be written
    settings.WriteProfileInt("Configuration", "COM Port", 5);
    EXPECT_FALSE(settings.Sync());
    EXPECT_FALSE(settings.Sync());
    ASSERT_EQ(boxes.calls().size(), 2u) << boxes.summary();
    EXPECT_NE(boxes.calls()[1].text.find(settings.FilePath()), std::string::npos);
    fs::remove_all(settings.FilePath());
}

TEST_F(StationSettingsTest, StationConfigReadsTheStationsFileAlone) {
    // A user who names a role's group or the mode in their own file gains
    // nothing by it.
    User([](Settings& s) {
        s.WriteProfileString("Station", "Mode", "personal");
        s.WriteProfileString("Roles", "Administrator Group", "users");
    });
    const std::string defaults[4] = {"haldra-operator", "haldra-engineer", "haldra-quality",
                                     "haldra-admin"};
    const struct {
        const char* what;
        std::string text;  // nothing: no station file
        StationMode mode;
        int idleLockMinutes;
        std::string administratorGroup;
    } cases[] = {
        {"no file", "", StationMode::Personal, 0, defaults[3]},
        {"personal", "[Station]\nMode = Personal\nIdle Lock Minutes = 5\n", StationMode::Personal,
         0, defaults[3]},
        {"station", "[Station]\nMode = station\n", StationMode::Station, kDefaultIdleLockMinutes,
         defaults[3]},
        {"station, 5 minutes", "[Station]\nMode = station\nIdle Lock Minutes = 5\n",
         StationMode::Station, 5, defaults[3]},
        {"never locks", "[Station]\nMode = station\nIdle Lock Minutes = 0\n", StationMode::Station,
         0, defaults[3]},
        {"minutes not a number", "[Station]\nMode = station\nIdle Lock Minutes = -3\n",
         StationMode::Station, kDefaultIdleLockMinutes, defaults[3]},
        {"a mode mistyped", "[Station]\nMode = statoin\n", StationMode::Station,
         kDefaultIdleLockMinutes, defaults[3]},
        {"groups named", "[Roles]\nAdministrator Group = it-lab \nQuality Group =\n",
         StationMode::Personal, 0, "it-lab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text.empty()) {
            Settings::SetStationFilePathForTesting((folder_ / "none.conf").string());
        } else {
            Station(c.text);
        }
        const StationConfig config{Settings(name_)};
        EXPECT_EQ(config.Mode(), c.mode);
        EXPECT_EQ(config.IdleLockMinutes(), c.idleLockMinutes);
        EXPECT_EQ(config.OperatorGroup(), defaults[0]);
        EXPECT_EQ(config.ProcessEngineerGroup(), defaults[1]);
        EXPECT_EQ(config.QualityGroup(), defaults[2]);
        EXPECT_EQ(config.AdministratorGroup(), c.administratorGroup);
    }
}

}  // namespace
}  // namespace haldra::ui
