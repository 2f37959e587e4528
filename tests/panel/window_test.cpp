/*
 * Checks how the main window ends and how it is reached: a quit signal arriving while a modal box
 * waits, the close path with its confirmation, and accessible names for every control.
 */
#include "panel_fixture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>
#include <csignal>

#include "app/application.h"
#include "app/quit_signals.h"
#include "platform/ui/file_dialog.h"

namespace haldra::testing {
namespace {

// A signal while a real message box waits for the operator.
TEST_F(PanelTest, SignalEndsTheProgramFromAnOpenMessageBox) {
    ASSERT_TRUE(ConnectToUnit());
    // quit lives until the end of the test and routes a caught signal to EndOnSignal on the
    // window.
    const app::QuitOnSignals quit([this] { app::EndOnSignal(*window); });
    // With no responder the box is real and modal, so the MessageBox call below blocks until
    // something closes it.
    ui::SetMessageBoxResponder(nullptr);
    bool rescued = false;
    // Were the signal ignored, this closes the box so the test can fail.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&rescued] {
        rescued = true;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                box->reject();
            }
        }
    });
    rescue.start(5000);
    // SIGTERM is raised 50 ms later, from inside the box's event loop.
    QTimer::singleShot(50, [] { std::raise(SIGTERM); });

    window->MessageBox("Waiting", "Info", ui::Icon::Information);

    EXPECT_FALSE(rescued);
    EXPECT_FALSE(window->port().isOpen());
    EXPECT_TRUE(window->isHidden());
    // What the ending program still asks is answered at once, as if closed.
    rescue.start(5000);
    // Once the program is ending, a question returns IdNo without waiting, before the restarted
    // rescue timer can fire.
    EXPECT_EQ(window->MessageBox("Exit?", "Action", ui::Icon::Warning, ui::Buttons::YesNo),
              ui::IdNo);
    EXPECT_FALSE(rescued);
    ui::SetFileDialogResponder(nullptr);
}

TEST_F(PanelTest, EnterAndEscapeNeverCloseTheWindowAndClosingAsks) {
    ASSERT_TRUE(ConnectToUnit());
    QTest::keyClick(window->Item(id::LampType), Qt::Key_Return);
    QTest::keyClick(window->Item(id::LampType), Qt::Key_Escape);
    Idle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();

    // Answering No to the exit question must leave the window shown and the port open.
    boxes.Script(ui::IdNo);
    window->close();  // the close box
    Idle();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Are you sure you want to exit?"});
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->port().isOpen());

    Menu(id::MenuExit);  // answered Yes
    EXPECT_FALSE(window->port().isOpen());
}

TEST_F(PanelTest, EveryControlHasADistinctAccessibleName) {
    std::map<QString, int> seen;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        const QString name = child->accessibleName();
        // Widgets with no name or no parent are skipped, so only named controls inside the window
        // are counted.
        if (name.isEmpty() || child->parentWidget() == nullptr) {
            continue;
        }
        ++seen[name];
    }
    for (const auto& [name, count] : seen) {
        EXPECT_EQ(count, 1) << name.toStdString();
    }
    for (const int control : {id::GetIris, id::GetExposure, id::GetSetpoint, id::GetStatus,
                              id::IrisUp, id::ExposureUp, id::SetpointUp, id::LampOnLed}) {
        EXPECT_FALSE(window->Item(control)->accessibleName().isEmpty()) << control;
    }
    EXPECT_EQ(window->Item(id::GetIris)->accessibleName(), "Get iris level");
    ASSERT_TRUE(ConnectToUnit());
    EXPECT_EQ(window->Item(id::LampOffLed)->accessibleDescription(), "red, lit");
}

}  // namespace
}  // namespace haldra::testing
