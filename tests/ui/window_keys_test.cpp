// The program's windows from the keyboard: Alt and a letter presses each
// button or moves the focus to each field the operator types into or
// chooses from, no letter twice in one window, and F10 opens the menu.
// Buttons whose caption repeats in a window ("Get", "Set", "Up", "Down")
// have none: there are more of them than letters in their captions.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/administrator_window.h"
#include "admin/change_password_dialog.h"
#include "app/main_dialog_template.h"
#include "panel/control_ids.h"
#include "platform/clock/clock.h"
#include "platform/secrets/password_store.h"
#include "platform/ui/dialog_window.h"
#include "platform/ui/settings.h"
#include "profiles/rampline_ids.h"
#include "profiles/rampline_template.h"
#include "tests/support/unit_double.h"

namespace haldra::testing {
namespace {

namespace pid = panel::id;
namespace rid = profiles::id;
namespace aid = admin::id;
namespace cid = admin::change_id;

// A control and its letter: the button it presses, or the field its label
// leads to.
struct Key {
    int control;
    char letter;
};

enum class Window { Main, Rampline, Administrator, ChangePassword };

struct WindowKeys {
    Window window;
    const char* name;
    std::vector<Key> keys;
};

const std::vector<WindowKeys>& AllWindowKeys() {
    static const std::vector<WindowKeys> all = {
        {Window::Main,
         "main",
         {{pid::PortList, 'N'},
          {pid::Connect, 'C'},
          {pid::Disconnect, 'D'},
          {pid::ClearCalibration, 'R'},
          {pid::ClearAlarm, 'L'},
          {pid::LampOn, 'T'},
          {pid::LampOff, 'F'},
          {pid::OpenShutter, 'O'},
          {pid::CloseShutter, 'S'},
          {pid::IrisLevel, 'I'},
          {pid::ExposureTimer, 'E'},
          {pid::ExposureTime, 'V'},
          {pid::Setpoint, 'P'}}},
        {Window::Rampline,
         "Rampline",
         {{rid::LevelRadio, 'L'},
          {rid::IrradianceRadio, 'I'},
          {rid::PowerRadio, 'E'},
          {rid::CycleCount, 'Y'},
          {rid::CyclesLeft, 'F'},
          {rid::Password, 'P'},
          {rid::Unlock, 'K'},
          {rid::ClearAll, 'A'},
          {rid::Open, 'O'},
          {rid::Save, 'V'},
          {rid::Download, 'D'},
          {rid::ClearRampline, 'R'},
          {rid::Start, 'S'},
          {rid::Continue, 'C'},
          {rid::Stop, 'T'},
          {rid::CloseWindow, 'W'}}},
        {Window::Administrator,
         "Administrator",
         {{aid::Password, 'P'},
          {aid::CheckPassword, 'K'},
          {aid::ChangePassword, 'C'},
          {aid::GetRevisions, 'G'},
          {aid::PlcPulsed, 'U'},
          {aid::PlcLevel, 'L'},
          {aid::LampStandard, 'S'},
          {aid::LampSurfaceCure, 'F'},
          {aid::CloseWindow, 'W'}}},
        {Window::ChangePassword,
         "Change Password",
         {{cid::Administrator, 'A'},
          {cid::RamplineTable, 'T'},
          {cid::NewPassword, 'N'},
          {cid::RepeatPassword, 'R'},
          {cid::Change, 'C'},
          {ui::IdCancel, 'L'}}},
    };
    return all;
}

QKeySequence AltWith(char letter) {
    return QKeySequence(Qt::ALT | static_cast<Qt::Key>(letter));
}

QLabel* LabelOf(QWidget& window, QWidget* field) {
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->buddy() == field) {
            return label;
        }
    }
    return nullptr;
}

// Where a control's letter shows: its caption, or its label's.
QString TextCarryingTheLetter(ui::DialogWindow& window, int control) {
    QWidget* widget = window.Item(control);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    QLabel* label = LabelOf(window, widget);
    return label ? label->text() : QString();
}

QString AccessibleName(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

class WindowKeysTest : public ::testing::Test {
  protected:
    std::unique_ptr<ui::DialogWindow> Make(Window which) {
        switch (which) {
            case Window::Main:
                return std::make_unique<ui::DialogWindow>(app::MainDialogTemplate(),
                                                          &app::MainMenuTemplate());
            case Window::Rampline:
                return std::make_unique<ui::DialogWindow>(profiles::RamplineDialogTemplate());
            case Window::Administrator:
                return std::make_unique<admin::AdministratorWindow>(unit, settings);
            case Window::ChangePassword:
                return std::make_unique<admin::ChangePasswordDialog>(passwords);
        }
        return nullptr;
    }

    // Every button press is noted instead of doing what the window does
    // with it.
    void NotePresses(ui::DialogWindow& window, const std::vector<int>& buttons) {
        std::vector<ui::MessageEntry> entries;
        for (const int button : buttons) {
            entries.push_back(
                {button, ui::Notification::Clicked, [this, button] { pressed.push_back(button); }});
        }
        window.SetMessageMap(std::move(entries));
    }

    // Alt and the letter, then what it did: the button pressed (a press
    // shows as a click once the button has been seen down), or the focus.
    bool PressReaches(ui::DialogWindow& window, char letter, int control) {
        pressed.clear();
        window.setFocus(Qt::OtherFocusReason);
        QTest::keyClick(&window, static_cast<Qt::Key>(letter), Qt::AltModifier);
        if (qobject_cast<QAbstractButton*>(window.Item(control))) {
            return QTest::qWaitFor([&] { return !pressed.empty(); }, 2000) &&
                   pressed == std::vector<int>{control};
        }
        return window.ItemHasFocus(control);
    }

    ManualClock clock;
    UnitDouble unit{clock};
    ui::Settings settings{"haldra-control-panel"};
    secrets::PasswordStore passwords{settings};
    std::vector<int> pressed;
};

// Every button with a caption of its own and every field reached by Tab
// carries a letter, no letter is used twice (the menu bar's titles
// included), and the table names them all.
TEST_F(WindowKeysTest, EveryButtonAndFieldHasALetterOfItsOwn) {
    for (const WindowKeys& expected : AllWindowKeys()) {
        SCOPED_TRACE(expected.name);
        const auto window = Make(expected.window);
        std::map<QString, int> captions;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            ++captions[QString(button->text()).remove('&')];
        }
        std::map<QKeySequence, QString> carriers;
        const auto carry = [&](const QString& text) {
            const QKeySequence key = QKeySequence::mnemonic(text);
            if (!key.isEmpty()) {
                EXPECT_TRUE(carriers.emplace(key, text).second)
                    << "\"" << text.toStdString() << "\" and \"" << carriers[key].toStdString()
                    << "\" share a letter";
            }
            return !key.isEmpty();
        };
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            const bool hasLetter = carry(button->text());
            // The menu bar's overflow button has no caption to carry one.
            if (!button->isHidden() && !button->text().isEmpty() &&
                captions[QString(button->text()).remove('&')] == 1) {
                EXPECT_TRUE(hasLetter) << button->text().toStdString();
            }
        }
        for (QLabel* label : window->findChildren<QLabel*>()) {
            QWidget* field = label->buddy();
            const bool hasLetter = field && carry(label->text());
            if (field && !field->isHidden() && (field->focusPolicy() & Qt::TabFocus)) {
                EXPECT_TRUE(hasLetter) << label->text().toStdString();
            }
        }
        std::size_t menuTitles = 0;
        if (auto* bar = window->findChild<QMenuBar*>()) {
            for (QAction* entry : bar->actions()) {
                EXPECT_TRUE(carry(entry->text())) << entry->text().toStdString();
                ++menuTitles;
            }
        }
        for (const Key& key : expected.keys) {
            EXPECT_EQ(QKeySequence::mnemonic(TextCarryingTheLetter(*window, key.control)),
                      AltWith(key.letter))
                << "control " << key.control;
        }
        EXPECT_EQ(carriers.size(), expected.keys.size() + menuTitles);
    }
}

// With each control enabled and shown, as the window's logic may make it.
TEST_F(WindowKeysTest, AltAndTheLetterPressesTheButtonOrFocusesTheField) {
    for (const WindowKeys& expected : AllWindowKeys()) {
        SCOPED_TRACE(expected.name);
        const auto window = Make(expected.window);
        std::vector<int> buttons;
        for (const Key& key : expected.keys) {
            window->EnableItem(key.control, true);
            window->ShowItem(key.control, true);
            buttons.push_back(key.control);
        }
        NotePresses(*window, buttons);
        ASSERT_TRUE(window->ShowAndActivate());
        for (const Key& key : expected.keys) {
            EXPECT_TRUE(PressReaches(*window, key.letter, key.control))
                << "Alt+" << key.letter << ", control " << key.control;
        }
        EXPECT_FALSE(window->IsEnded());
    }
}

// The logic reads captions back and compares them: what it set, never an
// '&'. Assistive technology is told the caption as it is seen.
TEST_F(WindowKeysTest, ACaptionSetAtRunTimeKeepsItsLetterAndReadsBackAsSet) {
    struct Change {
        int control;  // what gets the caption
        int reached;  // what the letter reaches
        const char* caption;
        char letter;  // 0: the caption lacks it, and shows none
    };
    const Change changes[] = {
        {pid::LampOn, pid::LampOn, "Turn Lamp OFF", 'T'},
        {pid::SetpointLabel, pid::Setpoint, "Power Set Point", 'P'},
        {pid::SetpointLabel, pid::Setpoint, "Irradiance Set Point", 'P'},
        {pid::Connect, pid::Connect, "Connect & go", 'C'},
        {pid::ClearAlarm, pid::ClearAlarm, "Reset", 0},
    };
    constexpr int kStatusLine = 900;
    ui::DialogWindow window(app::MainDialogTemplate(), &app::MainMenuTemplate());
    window.AddStatusLine(kStatusLine);
    NotePresses(window, {pid::LampOn, pid::Connect, pid::ClearAlarm});
    ASSERT_TRUE(window.ShowAndActivate());
    for (const Change& change : changes) {
        SCOPED_TRACE(change.caption);
        window.SetItemText(change.control, change.caption);
        EXPECT_EQ(window.GetItemText(change.control), change.caption);
        EXPECT_EQ(AccessibleName(window.Item(change.control)).toStdString(), change.caption);
        const QString shown = TextCarryingTheLetter(window, change.reached);
        EXPECT_EQ(QString(shown).remove('&'), QString(change.caption).remove('&'));
        if (change.letter == 0) {
            EXPECT_TRUE(QKeySequence::mnemonic(shown).isEmpty()) << shown.toStdString();
            continue;
        }
        EXPECT_EQ(QKeySequence::mnemonic(shown), AltWith(change.letter)) << shown.toStdString();
        EXPECT_TRUE(PressReaches(window, change.letter, change.reached));
    }
    // The template's own caption comes back with the letter where the
    // template put it.
    window.SetItemText(pid::LampOn, "Turn Lamp ON");
    EXPECT_EQ(TextCarryingTheLetter(window, pid::LampOn), "&Turn Lamp ON");
    // A line of text that leads nowhere shows an ampersand as it is.
    window.SetItemText(kStatusLine, "Lamp & shutter");
    EXPECT_EQ(window.GetItemText(kStatusLine), "Lamp & shutter");
    EXPECT_EQ(qobject_cast<QLabel*>(window.Item(kStatusLine))->text(), "Lamp & shutter");
}

// F10 opens the first menu that can be opened, from wherever the focus is;
// in a window without a menu it does nothing.
TEST_F(WindowKeysTest, F10OpensTheMenu) {
    struct Case {
        const char* what;
        Window window;
        bool firstMenuEnabled;
        int itemOfMenuOpened;  // 0: none opens
    };
    const Case cases[] = {
        {"main window", Window::Main, true, pid::MenuExit},
        {"main window, Menu disabled", Window::Main, false, pid::MenuSetupSystem},
        {"Administrator window", Window::Administrator, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto window = Make(c.window);
        if (!c.firstMenuEnabled) {
            window->EnableMenuBarItem(0, false);
        }
        NotePresses(*window, {});
        ASSERT_TRUE(window->ShowAndActivate());
        QWidget* field = window->Item(c.window == Window::Main ? pid::IrisLevel : aid::Password);
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(field, Qt::Key_F10);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (c.itemOfMenuOpened == 0) {
            EXPECT_EQ(menu, nullptr);
            EXPECT_TRUE(window->isVisible());
            EXPECT_FALSE(window->IsEnded());
            continue;
        }
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->actions().contains(window->MenuItem(c.itemOfMenuOpened)));
        menu->close();
    }
}

}  // namespace
}  // namespace haldra::testing
