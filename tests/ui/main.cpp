// Widget tests need one QApplication for the whole run, and a private
// configuration directory that QStandardPaths reads before anything asks it.
// A station file installed on the machine stays out of the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "platform/ui/settings.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    haldra::ui::Settings::SetStationFilePathForTesting(configHome.path().toStdString() +
                                                       "/no-station.conf");

    QApplication app(argc, argv);
    // Windows come and go all through the run; none of them ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
