#include <gtest/gtest.h>

#include <QFile>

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
        QFile::remove(QString::fromStdString(Settings(name_).FilePath()));
    }
    std::string name_;
};

TEST_F(SettingsTest, MissingOrNonIntegerValuesGiveTheDefault) {
    Settings settings(name_);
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
        settings.WriteProfileString("Table", "Cycle", "");
        settings.WriteProfileString("Table", "Note", "a, b = c; \"d\" [e] °");
        settings.Sync();
    }
    const Settings settings(name_);
    EXPECT_EQ(settings.GetProfileInt("Configuration", "COM Port", 0), 4);
    EXPECT_EQ(settings.GetProfileInt("Table", "Line", 0), -1);
    EXPECT_EQ(settings.GetProfileString("Table", "Exp_time1", "0"), "2.5");
    EXPECT_EQ(settings.GetProfileString("Table", "Cycle", "0"), "") << "stored empty, not missing";
    EXPECT_EQ(settings.GetProfileString("Table", "Note", ""), "a, b = c; \"d\" [e] °");
    EXPECT_EQ(settings.GetProfileInt("Table", "Exp_time1", 7), 7);
}

TEST_F(SettingsTest, FileLivesUnderTheOrganisationInTheConfigDirectory) {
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
    EXPECT_TRUE(file.readAll().contains("[Configuration]"));

    // Unnamed, the store takes the executable's name.
    EXPECT_EQ(QString::fromStdString(Settings().FilePath()),
              configHome + "/Haldra Control Panel/ui_tests.conf");
}

}  // namespace
}  // namespace haldra::ui
