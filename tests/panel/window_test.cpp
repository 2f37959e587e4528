#include "panel_fixture.h"

#include <QCloseEvent>

namespace haldra::testing {
namespace {

TEST_F(PanelTest, EnterAndEscapeNeverCloseTheWindowAndClosingAsks) {
    ConnectToUnit();
    QTest::keyClick(window->Item(id::LampType), Qt::Key_Return);
    QTest::keyClick(window->Item(id::LampType), Qt::Key_Escape);
    Idle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();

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
    ConnectToUnit();
    EXPECT_EQ(window->Item(id::LampOffLed)->accessibleDescription(), "red, lit");
}

}  // namespace
}  // namespace haldra::testing
