// Every window as a screen reader or voice control meets it: the tree of
// Qt's accessible interfaces, which the AT-SPI bridge hands on as it is.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "admin/administrator_window.h"
#include "admin/change_password_dialog.h"
#include "app/about_dialog.h"
#include "app/main_dialog_template.h"
#include "rampline_fixture.h"

namespace haldra::testing {
namespace {

// Roles allowed to have no name. Every other role must carry a non-blank name.
bool IsContainer(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Client:
        case QAccessible::Pane:
        case QAccessible::Window:
        case QAccessible::Dialog:
        case QAccessible::MenuBar:
            return true;
        default:
            return false;
    }
}

// One line per node: the role's enum key through Qt's meta-object, the name, and the class name,
// or "?" when the node has no object.
std::string Describe(QAccessibleInterface* node) {
    return QString("%1 \"%2\" (%3)")
        .arg(QAccessible::staticMetaObject
                 .enumerator(QAccessible::staticMetaObject.indexOfEnumerator("Role"))
                 .valueToKey(node->role()))
        .arg(node->text(QAccessible::Name))
        .arg(node->object() ? node->object()->metaObject()->className() : "?")
        .toStdString();
}

// What is wrong below node, one line per fault.
void CollectFaults(QAccessibleInterface* node, std::vector<std::string>& faults) {
    // Walks the whole accessible tree depth-first, so faults come out in tree order.
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        // A child that cannot be fetched is reported and not descended into.
        if (!child) {
            faults.push_back("missing child " + std::to_string(i) + " of " + Describe(node));
            continue;
        }
        // A closed menu is its menu-bar item's collapsed list, as on every
        // desktop; its items are told once it opens.
        if (child->role() == QAccessible::PopupMenu && child->state().invisible) {
            continue;
        }
        const QString name = child->text(QAccessible::Name);
        if (child->state().invisible) {
            faults.push_back("hidden control exposed: " + Describe(child));
        }
        if (auto* button = qobject_cast<QAbstractButton*>(child->object())) {
            // The mnemonic '&' is not shown, so it is removed. The name may add words after the
            // caption but must begin with it.
            const QString caption = QString(button->text()).remove('&');
            if (!name.startsWith(caption)) {
                faults.push_back("name does not start with the caption \"" + caption.toStdString() +
                                 "\": " + Describe(child));
            }
            if (qobject_cast<QRadioButton*>(button) && child->role() != QAccessible::RadioButton) {
                faults.push_back("radio button with another role: " + Describe(child));
            }
        }
        // Containers may be unnamed; every other control, including a line edit, needs a name.
        if (name.trimmed().isEmpty() && !IsContainer(child->role())) {
            faults.push_back("unnamed control: " + Describe(child));
        }
        CollectFaults(child, faults);
    }
}

std::vector<std::string> TreeFaults(QWidget& window) {
    std::vector<std::string> faults;
    // The walk starts at the window's own interface; the window itself is not checked.
    CollectFaults(QAccessible::queryAccessibleInterface(&window), faults);
    return faults;
}

QAccessibleInterface* Accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

QString NameOf(QWidget* widget) {
    // Assumes the widget has an accessible interface.
    return Accessible(widget)->text(QAccessible::Name);
}

class AccessibilityTest : public RamplineTest {};

// One control per kind of fault, laid out in the order the faults are expected, since the walk
// follows layout order.
TEST(AccessibleTree, EachKindOfFaultIsFound) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* misnamed = new QPushButton("GetSW");
    misnamed->setAccessibleName("Read software revisions");
    auto* radio = new QRadioButton("Standard");
    radio->setAutoExclusive(false);
    auto* hidden = new QPushButton("Cancel Btn");
    for (QWidget* control :
         std::initializer_list<QWidget*>{misnamed, radio, new QLineEdit, hidden}) {
        layout->addWidget(control);
    }
    window.show();
    // Hidden after the window is shown, so its node is still in the tree, with the invisible state
    // set.
    hidden->hide();

    const std::vector<std::string> faults = TreeFaults(window);
    const std::vector<std::string> expected = {
        "name does not start with the caption \"GetSW\"",
        "radio button with another role",
        "unnamed control",
        "hidden control exposed",
    };
    // The count is checked first, so the index loop below stays in range.
    ASSERT_EQ(faults.size(), expected.size()) << ::testing::PrintToString(faults);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(faults[i].starts_with(expected[i])) << faults[i];
    }
}

TEST_F(AccessibilityTest, EveryWindowShowsNamedControlsOfTheirRoleAndNothingHidden) {
    OpenRampline();
    auto administrator = std::make_unique<admin::AdministratorWindow>(
        window->unit(), window->panel().context.settings, window.get());
    administrator->Initialize();
    // Each window is shown and activated before its tree is walked.
    ASSERT_TRUE(administrator->ShowAndActivate());
    secrets::PasswordStore passwords(window->panel().context.settings);
    admin::ChangePasswordDialog change(passwords, administrator.get());
    ASSERT_TRUE(change.ShowAndActivate());
    app::AboutDialog about(window.get());
    ASSERT_TRUE(about.ShowAndActivate());

    // Includes the Rampline window opened by OpenRampline and both dialogs.
    for (QWidget* shown : std::initializer_list<QWidget*>{window.get(), rampline.get(),
                                                          administrator.get(), &change, &about}) {
        EXPECT_EQ(TreeFaults(*shown), std::vector<std::string>{})
            << shown->windowTitle().toStdString();
    }
}

TEST_F(AccessibilityTest, StatesShownInColourAreAlsoToldInWords) {
    EXPECT_EQ(window->GetItemText(app::kConnectionStatusLine), "Not connected");
    OpenRampline();
    EXPECT_EQ(window->GetItemText(app::kConnectionStatusLine), "Connected to COM5");
    EXPECT_EQ(NameOf(window->Item(id::PortList)), "Connection");
    EXPECT_EQ(Accessible(window->Item(id::PortList))->text(QAccessible::Value), "COM5");
    EXPECT_EQ(NameOf(window->Item(id::LampOnLed)), "Lamp: on");
    EXPECT_EQ(NameOf(window->Item(id::LampOffLed)), "Lamp Off: not lit");
    EXPECT_EQ(NameOf(window->Item(id::ShutterCloseLed)), "Shutter: closed");
    // A colour goes in the description, while the name says the state in words.
    EXPECT_EQ(window->Item(id::LampOnLed)->accessibleDescription(), "green, lit");

    EXPECT_EQ(rampline->GetItemText(profiles::kLockStatusLine), "Table locked");
    Unlock();
    // Unlocking changes the status line text, not just its look.
    EXPECT_EQ(rampline->GetItemText(profiles::kLockStatusLine), "Table unlocked");
    FillTable({{"2.0", "0.5", "2.0"}}, "1");
    files.Script(std::nullopt);
    ClickRampline(rid::Save);
    ClickDuringRun(rid::Stop, 900);
    RunFromStart();
    // After the stop and a run from the start, each step light's name says its state in words.
    EXPECT_EQ(NameOf(rampline->Item(rid::StepLed(0))), "Step 1: stopped in its exposure");
    EXPECT_EQ(NameOf(rampline->Item(rid::StepLed(1))), "Step 2: not running");
}

// The same lamp reads differently by colour, such as yellow for warming up and green for on, and a
// grey light is "not lit".
TEST(IndicatorNames, SayWhatTheLightMeans) {
    using ui::Led;
    struct Case {
        int control, colour, mode;
        const char* name;
    };
    for (const Case& c : {
             Case{id::LampOnLed, Led::Yellow, Led::Lit, "Lamp: warming up"},
             Case{id::LampOnLed, Led::Green, Led::Lit, "Lamp: on"},
             Case{id::LampOffLed, Led::Red, Led::Lit, "Lamp: off"},
             Case{id::ShutterOpenLed, Led::Green, Led::Lit, "Shutter: open"},
             Case{id::AlarmOnLed, Led::Red, Led::Lit, "Alarm: on"},
             Case{id::NotCalibratedLed, Led::Red, Led::Lit, "Calibration: no"},
             Case{id::ExposureFaultLed, Led::Red, Led::Grey, "Exposure Fault: not lit"},
             Case{id::ExposureLed, Led::Red, Led::Lit, "Exposure: timed exposure running"},
             Case{id::ExposureLed, Led::Red, Led::Grey, "Exposure: not lit"},
         }) {
        EXPECT_EQ(app::IndicatorName(c.control, c.colour, c.mode), c.name);
    }
}

TEST_F(AccessibilityTest, ALockedTableOpensWithTheFocusOnThePassword) {
    OpenRampline();
    EXPECT_TRUE(rampline->ItemHasFocus(rid::Password));
    QTest::keyClick(rampline->Item(rid::Password), Qt::Key_Return);
    // Enter in the empty password field neither closes the window nor unlocks the table.
    EXPECT_TRUE(rampline->isVisible()) << "Enter in the password field does nothing";
    EXPECT_FALSE(rampline->state().editingUnlocked);
}

}  // namespace
}  // namespace haldra::testing
