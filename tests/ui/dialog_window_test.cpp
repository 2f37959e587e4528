/*
 * Exercises DialogWindow mainly through ProbeWindow, a subclass built from fixed templates that
 * records each overridden hook in public fields, so tests drive it with Qt test input and then
 * compare what was logged. Handlers reach test lambdas through SetMessageMap entries keyed by
 * control id and notification kind; without an entry, clicks do nothing and timers fall to
 * OnTimer. The loop tests run DoModal and end it from OnIdle or a handler through EndDialog,
 * checking that idle runs once per burst, never inside a nested loop, and without spinning.
 * Further tests cover templates, menus, accessibility, colours, cursors, fonts and edit-state
 * looks.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/custom_controls.h"
#include "platform/ui/dialog_window.h"
#include "platform/ui/edit_state.h"
#include "tests/ui/test_support.h"

namespace haldra::ui {
namespace {

// Ids used by ProbeTemplate and ProbeMenu; within one template they must stay distinct, since a
// template with a repeated id is refused, as BrokenTemplatesAreRefused shows.
enum : int {
    kEdit = 100,
    kEdit2 = 101,
    kHiddenEdit = 102,
    kApply = 200,
    kOther = 201,
    kCheck = 300,
    kRadioA = 400,
    kRadioB = 401,
    kRadioC = 402,
    kRadioD = 403,
    kCombo = 500,
    kFrame = 600,
    kBlank = 700,
    kMenuOne = 1001,
    kMenuTwo = 1002,
    kMenuSetup = 1003,
    kMenuAbout = 1004,
};

// Builds the dialog every ProbeWindow is made from: a frame, two labelled edits, a hidden edit,
// three buttons, a check box, two radio groups, a combo box and an empty static. Order matters:
// the static just before kEdit2 and the one before kCombo give those controls their accessible
// names, and each Group style starts a new radio group.
DialogTemplate ProbeTemplate() {
    DialogTemplate dialog{"Probe", 220, 160, "MS Shell Dlg", 8, false, {}};
    // Appends one control spec; the trailing empty braces leave the last field empty, which only
    // Custom controls fill with a class name.
    auto add = [&](int id, ControlKind kind, std::string caption, int x, int y, int w, int h,
                   unsigned style = 0, std::string accessibleName = {}) {
        dialog.controls.push_back(
            {id, kind, std::move(caption), x, y, w, h, style, std::move(accessibleName), {}});
    };
    add(kFrame, ControlKind::GroupBox, "Frame", 2, 2, 216, 156);
    add(-1, ControlKind::Static, "Label one", 10, 12, 40, 10);
    add(kEdit, ControlKind::Edit, "", 60, 10, 50, 14, Border | AutoHScroll, "First field");
    add(-1, ControlKind::Static, "Label two", 10, 26, 40, 10);
    add(kEdit2, ControlKind::Edit, "", 60, 26, 50, 14, Border | AutoHScroll);
    add(kHiddenEdit, ControlKind::Edit, "", 60, 42, 50, 14, Border | Hidden);
    add(kApply, ControlKind::PushButton, "Apply", 120, 10, 40, 14);
    add(kOther, ControlKind::PushButton, "Other", 120, 26, 40, 14);
    add(IdCancel, ControlKind::PushButton, "Cancel", 120, 42, 40, 14);
    add(kCheck, ControlKind::CheckBox, "Check", 10, 60, 60, 10);
    // Group starts a new radio group, so A and B form one group and C and D another; checking C
    // leaves the A/B choice untouched.
    add(kRadioA, ControlKind::RadioButton, "A", 10, 74, 30, 10, Group);
    add(kRadioB, ControlKind::RadioButton, "B", 40, 74, 30, 10);
    add(kRadioC, ControlKind::RadioButton, "C", 10, 88, 30, 10, Group);
    add(kRadioD, ControlKind::RadioButton, "D", 40, 88, 30, 10);
    add(-1, ControlKind::Static, "Port", 80, 104, 30, 10);
    add(kCombo, ControlKind::ComboBox, "", 10, 102, 60, 40, DropDown | VScroll);
    add(kBlank, ControlKind::Static, "", 120, 102, 40, 20);
    return dialog;
}

// Returns one static menu shared by every ProbeWindow: a popup with One, a separator and Two, a
// popup with Setup, and a top-level About that carries its own id and no popup. The separator
// counts in positions, so Two sits at position 2 of popup 0.
const MenuTemplate& ProbeMenu() {
    static const MenuTemplate menu{{
        {"Menu", 0, {{kMenuOne, "One", false}, {0, "", true}, {kMenuTwo, "Two", false}}},
        {"Admin", 0, {{kMenuSetup, "Setup", false}}},
        {"About", kMenuAbout, {}},
    }};
    return menu;
}

// Maps the keys the tests press to the words ProbeWindow logs; every other key logs as "other",
// which is what pressing A produces.
std::string KeyName(int key) {
    switch (key) {
        case Qt::Key_Return:
            return "Return";
        case Qt::Key_Enter:
            return "Enter";
        case Qt::Key_Escape:
            return "Escape";
        default:
            return "other";
    }
}

// Records the window's hooks; OK and Cancel end nothing unless asked to.
class ProbeWindow : public DialogWindow {
  public:
    // ProbeMenu returns a function-local static, so the menu pointer stays valid for as long as
    // the window lives.
    explicit ProbeWindow(QWidget* parent = nullptr)
        : DialogWindow(ProbeTemplate(), &ProbeMenu(), parent) {}

    // Hook calls in order, as pushed by OnOK, OnCancel and PreTranslateKeyDown.
    std::vector<std::string> log;
    // Timer ids that reached OnTimer, which only happens for timers without a message-map entry.
    std::vector<int> timerTicks;
    // Times OnIdle ran; loop tests compare it before and after nested loops to prove no idling
    // happened inside them.
    int idleCount = 0;
    int afterMessageCount = 0;
    // Run after idleCount is bumped, so it sees the current count; loop tests use it to post work
    // or call EndDialog.
    std::function<void()> onIdle;

  protected:
    void OnIdle() override {
        ++idleCount;
        if (onIdle) {
            onIdle();
        }
    }
    void OnTimer(int timerId) override { timerTicks.push_back(timerId); }
    // Logs without closing; the base class instead ends DoModal with IdOk, as the defaults test
    // shows.
    void OnOK() override { log.push_back("ok"); }
    // Logs the reason and ends nothing, so one window can show all three reasons in turn and stay
    // visible.
    void OnCancel(CloseReason reason) override {
        switch (reason) {
            case CloseReason::EscapeKey:
                log.push_back("cancel escape");
                break;
            case CloseReason::CloseBox:
                log.push_back("cancel close box");
                break;
            case CloseReason::CancelButton:
                log.push_back("cancel button");
                break;
        }
    }
    // Logs every key-down the window pre-translates; the Enter test relies on one entry per key
    // even when the key travels on to the window.
    void PreTranslateKeyDown(int key) override { log.push_back("key " + KeyName(key)); }
    // Counted per call; the click and timer tests show it rises once for each mapped click and
    // each fired timer, mapped or not, and not for unmapped clicks, disabled buttons or CheckItem.
    void AfterMessage() override { ++afterMessageCount; }
};

using Strings = std::vector<std::string>;

// Yields null when the id is unknown or the control is no button, so callers pass only button ids.
QAbstractButton* Button(DialogWindow& window, int id) {
    return qobject_cast<QAbstractButton*>(window.Item(id));
}

// Gives each test a fresh ProbeWindow; it is not shown until a test calls ShowAndActivate.
class DialogWindowTest : public testing::Test {
  protected:
    ProbeWindow window;
};

// Mapped Clicked entries run for mouse clicks, menu triggers and programmatic button clicks alike;
// an unmapped button, the program's own CheckItem and a disabled button add nothing, so four calls
// and four AfterMessage counts result.
TEST_F(DialogWindowTest, ButtonsAndMenuItemsReachTheirHandlersById) {
    ASSERT_TRUE(window.ShowAndActivate());
    Strings calls;
    window.SetMessageMap({
        {kApply, Notification::Clicked, [&] { calls.push_back("apply"); }},
        {kMenuTwo, Notification::Clicked, [&] { calls.push_back("menu two"); }},
        {kMenuAbout, Notification::Clicked, [&] { calls.push_back("about"); }},
        {kCheck, Notification::Clicked, [&] { calls.push_back("check"); }},
    });

    QTest::mouseClick(window.Item(kApply), Qt::LeftButton);
    window.MenuItem(kMenuTwo)->trigger();
    window.MenuItem(kMenuAbout)->trigger();
    Button(window, kCheck)->click();
    QTest::mouseClick(window.Item(kOther), Qt::LeftButton);  // no entry: nothing happens
    window.CheckItem(kCheck, false);                         // the program's own: no notification
    window.EnableItem(kApply, false);
    // Clicking a disabled button delivers nothing, so "apply" appears only once.
    QTest::mouseClick(window.Item(kApply), Qt::LeftButton);

    EXPECT_EQ(calls, (Strings{"apply", "menu two", "about", "check"}));
    // The click checked the box and CheckItem unchecked it without notifying.
    EXPECT_FALSE(window.IsItemChecked(kCheck));
    EXPECT_EQ(window.afterMessageCount, 4);
}

// TextChanged fires for each typed character while the edit has focus and for each SetItemText
// even with focus elsewhere: "55" gives two true entries, then the two writes give two false ones.
TEST_F(DialogWindowTest, TextChangeNotifiesForTypingAndForEveryProgramWrite) {
    ASSERT_TRUE(window.ShowAndActivate());
    std::vector<bool> focusedAtChange;
    window.SetMessageMap({{kEdit, Notification::TextChanged,
                           [&] { focusedAtChange.push_back(window.ItemHasFocus(kEdit)); }}});

    window.SetFocusTo(kEdit);
    QTest::keyClicks(window.Item(kEdit), "55");
    window.SetFocusTo(kApply);
    window.SetItemText(kEdit, "7");
    window.SetItemText(kEdit, "7");  // the same text again still counts as a change

    EXPECT_EQ(focusedAtChange, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(window.GetItemText(kEdit), "7");
}

// Moving focus from kEdit to kEdit2 sends one KillFocus for kEdit; gaining focus sends none.
TEST_F(DialogWindowTest, LeavingAnEditNotifiesKillFocus) {
    ASSERT_TRUE(window.ShowAndActivate());
    int lost = 0;
    window.SetMessageMap({{kEdit, Notification::KillFocus, [&] { ++lost; }}});

    window.SetFocusTo(kEdit);
    window.SetFocusTo(kEdit2);

    EXPECT_EQ(lost, 1);
}

// Return and keypad Enter are each logged by PreTranslateKeyDown and then reach OnOK;
// ProbeWindow's OnOK does not close, so the window stays visible. A plain A is logged as "other"
// and still typed into the edit, giving the text "a".
TEST_F(DialogWindowTest, EnterInAnEditIsSeenFirstThenReachesOnOkWithoutClosing) {
    ASSERT_TRUE(window.ShowAndActivate());
    window.SetFocusTo(kEdit);

    QTest::keyClick(window.Item(kEdit), Qt::Key_Return);
    QTest::keyClick(window.Item(kEdit), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(window.Item(kEdit), Qt::Key_A);

    // Each key-down is seen once, although Enter travels from the edit to
    // the window before it is handled.
    EXPECT_EQ(window.log, (Strings{"key Return", "ok", "key Enter", "ok", "key other"}));
    EXPECT_EQ(window.GetItemText(kEdit), "a");
    EXPECT_TRUE(window.isVisible());
}

// On a focused push button Return clicks that button and is still logged, but OnOK is not called.
TEST_F(DialogWindowTest, EnterOnAFocusedButtonClicksThatButtonOnly) {
    ASSERT_TRUE(window.ShowAndActivate());
    int applied = 0;
    window.SetMessageMap({{kApply, Notification::Clicked, [&] { ++applied; }}});
    window.SetFocusTo(kApply);

    QTest::keyClick(window.Item(kApply), Qt::Key_Return);

    EXPECT_EQ(applied, 1);
    EXPECT_EQ(window.log, (Strings{"key Return"}));
}

// Each way out calls OnCancel with its own reason; since ProbeWindow's OnCancel ends nothing,
// close() reports refusal and the window stays shown.
TEST_F(DialogWindowTest, EscapeCloseBoxAndCancelButtonGiveTheirReasons) {
    ASSERT_TRUE(window.ShowAndActivate());
    window.SetFocusTo(kEdit);

    QTest::keyClick(window.Item(kEdit), Qt::Key_Escape);
    EXPECT_FALSE(window.close()) << "the close event is refused; only EndDialog ends the window";
    QTest::mouseClick(window.Item(IdCancel), Qt::LeftButton);

    EXPECT_EQ(window.log,
              (Strings{"key Escape", "cancel escape", "cancel close box", "cancel button"}));
    EXPECT_TRUE(window.isVisible());
}

// Uses the plain DialogWindow so its default OnOK and OnCancel apply: DoModal returns IdOk for
// Enter and IdCancel for both the Cancel button and the close box. Each action is queued with a
// zero-delay single shot so it runs inside the modal loop; the same window serves all three runs.
TEST(DialogWindowDefaults, OkAndCancelEndTheWindowWithTheirResults) {
    DialogTemplate about{"About", 120, 60, "MS Shell Dlg", 8, false, {}};
    about.controls.push_back({kEdit, ControlKind::Edit, "", 5, 5, 50, 14, Border, "", ""});
    about.controls.push_back(
        {IdOk, ControlKind::PushButton, "OK", 60, 40, 50, 14, DefaultButton, "", ""});
    about.controls.push_back(
        {IdCancel, ControlKind::PushButton, "Cancel", 5, 40, 50, 14, 0, "", ""});
    DialogWindow window(about);

    // Enter with the focus in an edit presses the default button, IdOk.
    QTimer::singleShot(0, &window, [&] {
        window.SetFocusTo(kEdit);
        QTest::keyClick(window.Item(kEdit), Qt::Key_Return);
    });
    // DoModal returns the EndDialog result and hides the window, which is why it can be run again
    // below.
    EXPECT_EQ(window.DoModal(), IdOk);
    EXPECT_FALSE(window.isVisible());

    QTimer::singleShot(0, &window, [&] { Button(window, IdCancel)->click(); });
    EXPECT_EQ(window.DoModal(), IdCancel);

    QTimer::singleShot(0, &window, [&] { window.close(); });
    EXPECT_EQ(window.DoModal(), IdCancel);
}

// The three posted calls run before the first idle, which sees 3; that idle posts two more, which
// run before the second idle, which sees 5 and ends the loop. So idle waits until a burst is
// drained rather than running between its messages.
TEST(DialogWindowLoop, OnIdleRunsOnceAfterEachBurstOfMessages) {
    ProbeWindow window;
    int delivered = 0;
    std::vector<int> deliveredAtIdle;
    const auto post = [&](int count) {
        for (int i = 0; i < count; ++i) {
            QMetaObject::invokeMethod(
                &window, [&] { ++delivered; }, Qt::QueuedConnection);
        }
    };
    // The first idle posts a second burst; the second idle ends the loop.
    window.onIdle = [&] {
        deliveredAtIdle.push_back(delivered);
        if (deliveredAtIdle.size() == 1) {
            post(2);
        } else {
            window.EndDialog(IdOk);
        }
    };

    post(3);
    EXPECT_EQ(window.DoModal(), IdOk);

    EXPECT_EQ(deliveredAtIdle, (std::vector<int>{3, 5}));
    EXPECT_EQ(window.afterMessageCount, 2);
}

// While the message box runs its own loop the window's timer keeps ticking but OnIdle never runs,
// so idleCount is equal before and after; once DoModal's loop resumes it idles again and ends
// because answer is set.
TEST(DialogWindowLoop, NoIdleFromTheNestedLoopOfAMessageBox) {
    ProbeWindow window;
    int idleAtOpen = -1;
    int idleAtClose = -1;
    int answer = 0;
    window.SetMessageMap(
        {{kApply, Notification::Clicked, [&] {
              idleAtOpen = window.idleCount;
              // The window's timer keeps ticking inside the box's loop.
              window.SetTimer(7, 0);
              // Waits until the box is open and three ticks are recorded, then answers No, so
              // MessageBox returns IdNo.
              WhenReady([&] { return OpenMessageBox() && window.timerTicks.size() >= 3; },
                        [] { OpenMessageBox()->button(QMessageBox::No)->click(); });
              answer = window.MessageBox("Really?", "Action", Icon::Warning, Buttons::YesNo);
              window.KillTimer(7);
              idleAtClose = window.idleCount;
          }}});
    // Until the box has answered, idle does nothing and the outer loop keeps running.
    window.onIdle = [&] {
        if (answer != 0) {
            window.EndDialog(IdOk);
        }
    };

    QTimer::singleShot(0, &window, [&] { Button(window, kApply)->click(); });
    EXPECT_EQ(window.DoModal(), IdOk);

    EXPECT_EQ(answer, IdNo);
    EXPECT_GE(window.timerTicks.size(), 3u);
    EXPECT_EQ(idleAtClose, idleAtOpen);
    EXPECT_GT(window.idleCount, idleAtClose) << "the window's own loop goes on idling afterwards";
}

// A sub-window's DoModal, run from the owner's handler, idles three times and ends with 5; the
// owner's idleCount does not move meanwhile, so a nested loop idles only its own window.
TEST(DialogWindowLoop, NoIdleForTheOwnerWhileASubWindowRunsItsLoop) {
    ProbeWindow owner;
    int ownerIdleBefore = -1;
    int ownerIdleAfter = -1;
    int subIdle = 0;
    int subResult = 0;
    owner.SetMessageMap({{kApply, Notification::Clicked, [&] {
                              ownerIdleBefore = owner.idleCount;
                              // Lives on the stack with the owner as parent, so it exists only
                              // while the handler runs.
                              ProbeWindow sub(&owner);
                              // A zero-interval timer gives the sub loop messages to handle, so it
                              // idles repeatedly instead of waiting.
                              sub.SetTimer(1, 0);
                              sub.onIdle = [&] {
                                  if (sub.idleCount == 3) {
                                      sub.EndDialog(5);
                                  }
                              };
                              subResult = sub.DoModal();
                              subIdle = sub.idleCount;
                              ownerIdleAfter = owner.idleCount;
                          }}});
    owner.onIdle = [&] {
        if (subResult != 0) {
            owner.EndDialog(IdOk);
        }
    };

    QTimer::singleShot(0, &owner, [&] { Button(owner, kApply)->click(); });
    EXPECT_EQ(owner.DoModal(), IdOk);

    EXPECT_EQ(subResult, 5);
    EXPECT_EQ(subIdle, 3);
    EXPECT_EQ(ownerIdleAfter, ownerIdleBefore);
}

// A 500 ms timer must tick twice before EndDialog, so roughly a second passes; meanwhile the loop
// must block, giving fewer than 15 idles and CPU time under a quarter of wall time. After DoModal
// returns the timer no longer runs.
TEST(DialogWindowLoop, WaitingForASlowTimerDoesNotSpin) {
    ProbeWindow window;
    int ticks = 0;
    window.SetMessageMap({{1, Notification::Timer, [&] {
                               if (++ticks == 2) {
                                   window.EndDialog(IdOk);
                               }
                           }}});
    window.SetTimer(1, 500);

    QElapsedTimer wall;
    wall.start();
    const std::clock_t cpuStart = std::clock();
    EXPECT_EQ(window.DoModal(), IdOk);
    // clock() measures process CPU time, unlike the wall clock, so a busy wait would push the
    // ratio towards one.
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double wallSeconds = static_cast<double>(wall.elapsed()) / 1000.0;

    EXPECT_GE(wallSeconds, 0.9);
    EXPECT_LT(window.idleCount, 15) << "a spinning loop idles thousands of times";
    EXPECT_LT(cpuSeconds, wallSeconds / 4);
    EXPECT_FALSE(window.IsTimerRunning(1)) << "the window's timers end with its loop";
}

// Timers are keyed by the given number, and setting 3 again restarts it rather than adding one.
// FireTimer runs a timer's handling at once: 3 goes to its map entry, 4 to OnTimer; once killed,
// FireTimer(4) returns false.
TEST_F(DialogWindowTest, TimersAreAddressedByNumber) {
    std::vector<int> mapped;
    window.SetMessageMap({{3, Notification::Timer, [&] { mapped.push_back(3); }}});
    window.SetTimer(3, 60000);
    window.SetTimer(4, 60000);
    window.SetTimer(3, 60000);  // restarted, still one timer

    EXPECT_TRUE(window.FireTimer(3));
    EXPECT_TRUE(window.FireTimer(4));
    window.KillTimer(4);

    EXPECT_EQ(mapped, (std::vector<int>{3}));
    EXPECT_EQ(window.timerTicks, (std::vector<int>{4})) << "no entry: OnTimer";
    EXPECT_TRUE(window.IsTimerRunning(3));
    EXPECT_FALSE(window.IsTimerRunning(4));
    EXPECT_FALSE(window.FireTimer(4));
    EXPECT_EQ(window.afterMessageCount, 2);
}

// PumpOneMessage handles one message without idling, so the loop runs until the zero-interval
// timer ticks while idleCount stays 0; PumpMessages then drains the queue and idles exactly once.
TEST_F(DialogWindowTest, PumpOneMessageHandlesWithoutIdlingAndPumpMessagesIdlesOnce) {
    window.SetTimer(5, 0);
    // The timer may need more than one pump before it ticks.
    while (window.timerTicks.empty()) {
        EXPECT_TRUE(window.PumpOneMessage());
    }
    window.KillTimer(5);
    EXPECT_EQ(window.timerTicks.front(), 5);
    EXPECT_EQ(window.idleCount, 0);

    window.PumpMessages();
    EXPECT_EQ(window.idleCount, 1);
}

// Menu items are addressed by popup index and item index, the separator included; disabling a
// position stops trigger() from reaching the map, and re-enabling restores it.
TEST_F(DialogWindowTest, MenuItemsAreEnabledByPosition) {
    int two = 0;
    int about = 0;
    window.SetMessageMap({{kMenuTwo, Notification::Clicked, [&] { ++two; }},
                          {kMenuAbout, Notification::Clicked, [&] { ++about; }}});

    // The separator holds position 1 of the first popup.
    window.EnableMenuItemByPosition(0, 2, false);
    EXPECT_FALSE(window.IsMenuItemEnabledByPosition(0, 2));
    EXPECT_TRUE(window.IsMenuItemEnabledByPosition(0, 0));
    window.MenuItem(kMenuTwo)->trigger();
    EXPECT_EQ(two, 0);
    window.EnableMenuItemByPosition(0, 2, true);
    window.MenuItem(kMenuTwo)->trigger();
    EXPECT_EQ(two, 1);

    // Bar index 1 is Admin and 2 is About; disabling About blocks its trigger as well.
    window.EnableMenuBarItem(1, false);
    window.EnableMenuBarItem(2, false);
    EXPECT_FALSE(window.IsMenuBarItemEnabled(1));
    EXPECT_TRUE(window.IsMenuBarItemEnabled(0));
    window.MenuItem(kMenuAbout)->trigger();
    EXPECT_EQ(about, 0);

    // Positions that hold nothing are ignored.
    window.EnableMenuItemByPosition(7, 0, false);
    // About has no popup, so position (2, 0) holds nothing and reads as disabled, as do
    // out-of-range positions.
    window.EnableMenuItemByPosition(2, 0, false);
    EXPECT_FALSE(window.IsMenuItemEnabledByPosition(2, 0));
    EXPECT_FALSE(window.IsMenuItemEnabledByPosition(0, 9));
}

// Clicking B unchecks A but not C in the other group; CheckItem(B, false) leaves the group with no
// checked button, and CheckItem(B, true) unchecks A as a click would, but only the click notifies.
TEST_F(DialogWindowTest, RadioButtonsFormGroupsAndAGroupMayShowNoChoice) {
    int clicksOnB = 0;
    window.SetMessageMap({{kRadioB, Notification::Clicked, [&] { ++clicksOnB; }}});

    Button(window, kRadioA)->click();
    window.CheckItem(kRadioC, true);
    Button(window, kRadioB)->click();
    EXPECT_FALSE(window.IsItemChecked(kRadioA));
    EXPECT_TRUE(window.IsItemChecked(kRadioB));
    EXPECT_TRUE(window.IsItemChecked(kRadioC)) << "another group";
    EXPECT_EQ(clicksOnB, 1);

    window.CheckItem(kRadioB, false);
    EXPECT_FALSE(window.IsItemChecked(kRadioA));
    EXPECT_FALSE(window.IsItemChecked(kRadioB));

    window.CheckItem(kRadioA, true);
    window.CheckItem(kRadioB, true);
    EXPECT_FALSE(window.IsItemChecked(kRadioA));
    EXPECT_EQ(clicksOnB, 1) << "the program's own changes do not notify";
}

// Text goes to a group box's title, a button's caption or a combo box's selected entry. An
// out-of-range selection or a reset list gives -1; an unknown id yields a null item and empty
// text.
TEST_F(DialogWindowTest, ControlsAreReadAndWrittenById) {
    window.SetItemText(kFrame, "Lamp Control");
    window.SetItemText(kApply, "Set");
    EXPECT_EQ(window.GetItemText(kFrame), "Lamp Control");
    EXPECT_EQ(window.GetItemText(kApply), "Set");

    window.EnableItem(kEdit2, false);
    window.ShowItem(kOther, false);
    EXPECT_FALSE(window.IsItemEnabled(kEdit2));
    EXPECT_TRUE(window.IsItemEnabled(kEdit));
    EXPECT_FALSE(window.IsItemVisible(kOther));
    EXPECT_FALSE(window.IsItemVisible(kHiddenEdit));
    EXPECT_TRUE(window.IsItemVisible(kEdit)) << "visible once the window shows";

    for (const char* port : {"COM1", "COM3", "COM4"}) {
        window.ComboAddString(kCombo, port);
    }
    window.ComboSetCurSel(kCombo, 1);
    EXPECT_EQ(window.ComboGetCurSel(kCombo), 1);
    EXPECT_EQ(window.GetItemText(kCombo), "COM3");
    // Index 7 is past the three entries, so the selection clears to -1.
    window.ComboSetCurSel(kCombo, 7);
    EXPECT_EQ(window.ComboGetCurSel(kCombo), -1);
    window.ComboSetCurSel(kCombo, 0);
    window.ComboResetContent(kCombo);
    EXPECT_EQ(window.ComboGetCurSel(kCombo), -1);

    EXPECT_EQ(window.Item(9999), nullptr);
    EXPECT_EQ(window.GetItemText(9999), "");
}

// What assistive technology reads: a control's own name, else its caption
// or, for a field, the static before it; never a combo box's current item;
// no hidden control; radio buttons as radio buttons.
TEST_F(DialogWindowTest, AssistiveTechnologyReadsCaptionsLabelsAndShownControls) {
    ASSERT_TRUE(window.ShowAndActivate());
    const auto accessible = [&](int id) {
        return QAccessible::queryAccessibleInterface(window.Item(id));
    };
    const auto name = [&](int id) { return accessible(id)->text(QAccessible::Name).toStdString(); };
    EXPECT_EQ(name(kEdit), "First field");
    // kEdit2 has no accessible name of its own, so it takes the static just before it in the
    // template.
    EXPECT_EQ(name(kEdit2), "Label two");
    EXPECT_EQ(name(kApply), "Apply");
    window.SetItemText(kApply, "Set");
    EXPECT_EQ(name(kApply), "Set");

    window.ComboAddString(kCombo, "COM99");
    window.ComboSetCurSel(kCombo, 0);
    // The combo box is named by the static before it even with an item selected; the item shows
    // only as its Value.
    EXPECT_EQ(name(kCombo), "Port");
    EXPECT_EQ(accessible(kCombo)->text(QAccessible::Value).toStdString(), "COM99");

    EXPECT_EQ(accessible(kRadioA)->role(), QAccessible::RadioButton);
    EXPECT_EQ(accessible(kCheck)->role(), QAccessible::CheckBox);

    // The edit's accessible parent is the window's client area; a hidden control is not among its
    // children until shown, and hiding kOther removes it again.
    QAccessibleInterface* client = accessible(kEdit)->parent();
    EXPECT_EQ(client->indexOfChild(accessible(kHiddenEdit)), -1);
    window.ShowItem(kHiddenEdit, true);
    EXPECT_GE(client->indexOfChild(accessible(kHiddenEdit)), 0);
    window.ShowItem(kOther, false);
    for (int i = 0; i < client->childCount(); ++i) {
        EXPECT_NE(client->child(i)->object(), window.Item(kOther));
    }
}

// A reading is no Tab stop and does not look like a field to type in.
TEST_F(DialogWindowTest, ReadOnlyFieldsAreNoTabStopsAndHaveTheWindowsFace) {
    ASSERT_TRUE(window.ShowAndActivate());
    auto* second = qobject_cast<QLineEdit*>(window.Item(kEdit2));
    const QPalette platform = QApplication::palette(second);
    // The check below only means something where the platform's field and window colours differ.
    ASSERT_NE(platform.color(QPalette::Base), platform.color(QPalette::Window));
    // Making kEdit2 read-only takes it out of the Tab chain, so Tab from kEdit lands elsewhere,
    // and paints its base in the window colour; turning it back restores both.
    for (const bool readOnly : {true, false}) {
        second->setReadOnly(readOnly);
        window.SetFocusTo(kEdit);
        QTest::keyClick(window.Item(kEdit), Qt::Key_Tab);
        EXPECT_EQ(window.ItemHasFocus(kEdit2), !readOnly) << "read-only " << readOnly;
        EXPECT_EQ(second->palette().color(QPalette::Base),
                  platform.color(readOnly ? QPalette::Window : QPalette::Base))
            << "read-only " << readOnly;
    }
}

// AddStatusLine adds a control with the given id below the others and grows the window while the
// others keep their places; the frame is the lowest control, so the status line starts at or below
// its bottom.
TEST_F(DialogWindowTest, AStatusLineBelowTheControlsTellsAStateInWords) {
    constexpr int kStatus = 900;
    const int heightBefore = window.height();
    const QRect lowest = window.Item(kFrame)->geometry();
    window.AddStatusLine(kStatus);
    window.SetItemText(kStatus, "Not connected");
    EXPECT_EQ(window.GetItemText(kStatus), "Not connected");
    EXPECT_GT(window.height(), heightBefore);
    EXPECT_GE(window.Item(kStatus)->geometry().top(), lowest.bottom());
    EXPECT_EQ(window.Item(kFrame)->geometry(), lowest) << "the controls keep their places";
}

// Colours are checked by grabbing a control and sampling its centre pixel. SetItemColours takes
// background, then text; resetting restores the look of the untouched kEdit2, and for a static it
// turns autofill off again so the parent shows through.
TEST_F(DialogWindowTest, ColoursGoThroughThePaletteAndCanBeReset) {
    const auto centre = [&](int id) {
        const QImage image = window.Item(id)->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    const QColor plain = centre(kEdit2);

    window.SetItemColours(kEdit, {255, 255, 0}, {0, 0, 0});
    EXPECT_EQ(centre(kEdit), QColor(255, 255, 0));
    window.SetItemColours(kEdit, {255, 0, 0}, {255, 255, 255});
    EXPECT_EQ(centre(kEdit), QColor(255, 0, 0));
    EXPECT_EQ(window.Item(kEdit)->palette().color(QPalette::Text), QColor(255, 255, 255));
    window.ResetItemColours(kEdit);
    EXPECT_EQ(centre(kEdit), plain);

    window.SetItemColours(kBlank, {0, 0, 255}, {255, 255, 255});
    EXPECT_EQ(centre(kBlank), QColor(0, 0, 255));
    window.ResetItemColours(kBlank);
    EXPECT_FALSE(window.Item(kBlank)->autoFillBackground());
}

// Disabling the focused button must not pass focus on to the next field in Tab order, nor select
// that field's text.
TEST(DialogWindowFocus, DisablingTheFocusedButtonLeavesTheNextFieldAlone) {
    // Tab order: the button, then a field with text in it.
    DialogTemplate dialog{"Focus", 120, 40, "MS Shell Dlg", 8, false, {}};
    dialog.controls.push_back(
        {kApply, ControlKind::PushButton, "Get", 10, 10, 40, 14, StyleNone, "Get", {}});
    dialog.controls.push_back({kEdit, ControlKind::Edit, "", 60, 10, 50, 14, Border, "Value", {}});
    DialogWindow window(dialog);
    window.SetItemText(kEdit, "1.50");
    ASSERT_TRUE(window.ShowAndActivate());
    window.SetFocusTo(kApply);
    ASSERT_TRUE(window.ItemHasFocus(kApply));

    window.EnableItem(kApply, false);

    EXPECT_FALSE(window.ItemHasFocus(kEdit));
    EXPECT_FALSE(qobject_cast<QLineEdit*>(window.Item(kEdit))->hasSelectedText());
    window.EnableItem(kApply, true);
    EXPECT_TRUE(window.IsItemEnabled(kApply));
}

// ShowEditState sets the description and, where EditStateColours gives a colour, the base colour;
// a clean state has neither, and the hint enters the rejected wording only when it is not empty.
TEST(EditStateLook, ColoursAndWordsForEachState) {
    struct Case {
        EditState state;
        std::string hint;
        std::optional<Rgb> background;
        std::string description;
    };
    const Case cases[] = {
        {EditClean, "", std::nullopt, ""},
        {EditEdited, "", Rgb{255, 255, 0}, "Edited, not sent yet"},
        {EditRejected, "1~100", Rgb{255, 0, 0}, "Rejected: enter a value within 1~100"},
        {EditRejected, "", Rgb{255, 0, 0}, "Rejected"},
    };
    ProbeWindow window;
    for (const Case& c : cases) {
        ShowEditState(window, kEdit, c.state, c.hint);
        EXPECT_EQ(window.Item(kEdit)->accessibleDescription().toStdString(), c.description);
        const auto colours = EditStateColours(c.state);
        ASSERT_EQ(colours.has_value(), c.background.has_value()) << c.description;
        if (colours) {
            EXPECT_EQ(colours->background, *c.background);
            EXPECT_EQ(window.Item(kEdit)->palette().color(QPalette::Base),
                      QColor(c.background->r, c.background->g, c.background->b));
        }
    }
}

// SetWaitCursor puts the wait cursor on the window and each control; turning it off gives each its
// own shape back, an I-beam for the edit and an arrow for the window.
TEST_F(DialogWindowTest, WaitCursorCoversTheControlsAndGivesTheirCursorsBack) {
    window.SetWaitCursor(true);
    EXPECT_EQ(window.cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(window.Item(kEdit)->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(window.Item(kApply)->cursor().shape(), Qt::WaitCursor);

    window.SetWaitCursor(false);
    EXPECT_EQ(window.Item(kEdit)->cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

// An unknown face falls back to the application font's family yet stays bold; an installed face
// keeps its family, weight 600 maps to DemiBold and its line height fits within 12 pixels.
TEST_F(DialogWindowTest, ItemFontFallsBackToABoldDefaultFace) {
    window.SetItemFont(kFrame, "No Such Face On This Machine", 12, 600);
    EXPECT_EQ(window.Item(kFrame)->font().family(), QApplication::font().family());
    EXPECT_GE(window.Item(kFrame)->font().weight(), QFont::Bold);

    window.SetItemFont(kFrame, "DejaVu Sans", 12, 600);
    const QFont font = window.Item(kFrame)->font();
    EXPECT_EQ(font.family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    EXPECT_LE(QFontMetrics(font).height(), 12);
}

// A Custom control is built by the factory registered under its class name, which receives the
// whole spec; the window then applies the spec's accessible name.
TEST(DialogWindowTemplate, CustomControlsComeFromTheirFactory) {
    RegisterCustomControlClass("ProbeGraph", [](QWidget* parent, const ControlSpec& spec) {
        auto* widget = new QWidget(parent);
        widget->setObjectName(QString::fromStdString(spec.caption));
        return widget;
    });
    DialogTemplate dialog{"Custom", 100, 60, "MS Shell Dlg", 8, false, {}};
    dialog.controls.push_back(
        {1154, ControlKind::Custom, "graph", 5, 5, 80, 40, 0, "Run graph", "ProbeGraph"});

    DialogWindow window(dialog);

    ASSERT_NE(window.Item(1154), nullptr);
    EXPECT_EQ(window.Item(1154)->objectName(), QStringLiteral("graph"));
    EXPECT_EQ(window.Item(1154)->accessibleName(), QStringLiteral("Run graph"));
}

// Construction throws invalid_argument both for a repeated control id and for a Custom class with
// no registered factory.
TEST(DialogWindowTemplate, BrokenTemplatesAreRefused) {
    DialogTemplate duplicate{"Broken", 100, 60, "MS Shell Dlg", 8, false, {}};
    duplicate.controls.push_back({10, ControlKind::Edit, "", 0, 0, 10, 10, 0, "", ""});
    duplicate.controls.push_back({10, ControlKind::PushButton, "", 0, 20, 10, 10, 0, "", ""});
    EXPECT_THROW(DialogWindow{duplicate}, std::invalid_argument);

    DialogTemplate unknownClass{"Broken", 100, 60, "MS Shell Dlg", 8, false, {}};
    unknownClass.controls.push_back(
        {11, ControlKind::Custom, "", 0, 0, 10, 10, 0, "", "NoSuchClass"});
    EXPECT_THROW(DialogWindow{unknownClass}, std::invalid_argument);
}

}  // namespace
}  // namespace haldra::ui
