// One main for the widget test programs: GoogleTest first, then the
// QApplication every widget needs. A station file installed on the machine
// (its settings and its ports) stays out of the run: the tests that need
// one write their own.
#include <gtest/gtest.h>

#include <QApplication>

#include "link/port_map.h"
#include "platform/ui/settings.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Widget tests never need a display; test discovery runs this too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const char* const none = "/nonexistent/haldra-test-station.conf";
    haldra::ui::Settings::SetStationFilePathForTesting(none);
    haldra::link::SetStationConfigFileForTesting(none);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
