/*
 * Drives the Administrator window through the AdministratorTest fixture against a simulated unit,
 * checking after each step the commands the unit heard, the state of the window's controls and the
 * message boxes recorded. The window reads revisions, lamp type and PLC mode on opening and stays
 * locked until the numeric password is checked or a station role opens it. Once it is open, a
 * changed radio offers its Set button, which sends the new value and reads it back. Other tests
 * cover the watchdog closing the window, the ways of closing it, the accessibility texts and the
 * lamp word computed on its own.
 */
#include <QAccessible>
#include <QTimer>

#include "admin_fixture.h"

namespace haldra::testing {
namespace {

using ui::MessageBoxCall;

TEST_F(AdministratorTest, OpensLockedShowingRevisionsAndTheUnitsSettings) {
    // Revisions are shown in tenths, so 123 reads 12.3 and 7 reads 0.7; PLC mode 1 is the level
    // trigger.
    Open(UnitWith([](sim::UnitSettings& model) {
        model.boardRevision = 123;
        model.ioRevision = 7;
        model.plcMode = 1;
    }));
    // These four are the opening reads, in order: the two revisions, then the lamp type, then the
    // PLC mode.
    EXPECT_EQ(Heard(), (Commands{"VEB", "VIO", "GLT", "GPM"}));
    EXPECT_EQ(Text(id::BoardRevision), "12.3");
    EXPECT_EQ(Text(id::IoRevision), "0.7");
    EXPECT_TRUE(Checked(id::PlcLevel));
    EXPECT_FALSE(Checked(id::PlcPulsed));
    EXPECT_TRUE(Checked(id::LampStandard));  // "GLT" 200: bit 7 set
    EXPECT_FALSE(Checked(id::LampSurfaceCure));
    // Every control that changes the unit or a password starts disabled; only the password check
    // is offered.
    for (const int locked : {id::PlcPulsed, id::PlcLevel, id::SetPlcMode, id::LampStandard,
                             id::LampSurfaceCure, id::SetLampCompatibility, id::ChangePassword}) {
        EXPECT_FALSE(Enabled(locked)) << locked;
    }
    EXPECT_TRUE(Enabled(id::CheckPassword));
    EXPECT_TRUE(window->IsTimerRunning(admin::kWatchdogTimer));

    // The revisions can be read again before the password is given; a
    // watchdog tick with every exchange answered changes nothing.
    Click(id::GetRevisions);
    EXPECT_EQ(Heard(), (Commands{"VEB", "VIO"}));
    // FireTimer runs the watchdog's tick at once instead of waiting for its interval.
    window->FireTimer(admin::kWatchdogTimer);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
}

// At a station the administrator's role opens the settings: no numeric
// password is asked, none can be changed, and the fields say why.
TEST_F(AdministratorTest, AtAStationTheRoleOpensItWithoutThePassword) {
    // A non-empty openedBy takes the role route instead of the password.
    Open({}, "alice (administrator)");
    for (const int open : {id::PlcPulsed, id::PlcLevel, id::LampStandard, id::LampSurfaceCure}) {
        EXPECT_TRUE(Enabled(open)) << open;
    }
    for (const int closed : {id::Password, id::CheckPassword, id::ChangePassword}) {
        EXPECT_FALSE(Enabled(closed)) << closed;
        EXPECT_EQ(window->Item(closed)->accessibleDescription().toStdString(),
                  "Not needed: alice (administrator) signed in with a role that opens these "
                  "settings")
            << closed;
    }
    Click(id::PlcLevel);
    Click(id::SetPlcMode);
    // Heard was not called before, so the opening four come first; SPM1 is then read back with
    // GPM.
    EXPECT_EQ(Heard(), (Commands{"VEB", "VIO", "GLT", "GPM", "SPM1", "GPM"}));
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
}

TEST_F(AdministratorTest, PasswordIsTheIntegerAtTheStartOfTheText) {
    const struct {
        std::string typed;
        bool accepted;
    } cases[] = {
        {kPassword, true}, {std::string("  ") + kPassword + "xyz", true},
        {"", false},       {"abc", false},
        {"2469", false},   {std::string("x") + kPassword, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        // Each case opens a fresh window on the unit already started, so a refusal in one case
        // cannot leave the next one locked or red.
        Open();
        boxes.Clear();
        Type(id::Password, c.typed);
        Click(id::CheckPassword);
        if (c.accepted) {
            EXPECT_TRUE(boxes.calls().empty()) << Boxes();
            EXPECT_FALSE(Enabled(id::CheckPassword));
            for (const int unlocked :
                 {id::PlcPulsed, id::PlcLevel, id::SetPlcMode, id::LampStandard,
                  id::LampSurfaceCure, id::SetLampCompatibility, id::ChangePassword}) {
                EXPECT_TRUE(Enabled(unlocked)) << unlocked;
            }
            // An accepted password leaves the field white; a refused one turns it red with white
            // text.
            EXPECT_EQ(FieldBackground(id::Password), QColor(Qt::white));
        } else {
            EXPECT_EQ(
                boxes.calls(),
                (std::vector<MessageBoxCall>{{"Password Incorrect", "Error", ui::Icon::Error}}));
            EXPECT_TRUE(Enabled(id::CheckPassword));
            EXPECT_FALSE(Enabled(id::PlcLevel));
            EXPECT_EQ(FieldBackground(id::Password), QColor(Qt::red));
            EXPECT_EQ(FieldText(id::Password), QColor(Qt::white));
        }
    }
}

// A damaged stored entry refuses every password, the factory one too; the
// first refusal in a window says why and how to restore the default.
// Enter in the field is its OK. A wrong password leaves the field empty
// and focused, so that retyping is not added to the wrong text.
TEST_F(AdministratorTest, EnterChecksThePasswordAndAWrongOneIsClearedForRetyping) {
    Open();
    // A second wrong attempt shows that the field was cleared: had the text been kept, the retyped
    // digits would have been appended to it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        boxes.Clear();
        QTest::keyClicks(window->Item(id::Password), "1234");
        QTest::keyClick(window->Item(id::Password), Qt::Key_Return);
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Password Incorrect"});
        EXPECT_EQ(window->GetItemText(id::Password), "");
        EXPECT_TRUE(window->ItemHasFocus(id::Password));
        EXPECT_EQ(FieldBackground(id::Password), QColor(Qt::red));
    }
    boxes.Clear();
    QTest::keyClicks(window->Item(id::Password), QString::fromStdString(kPassword));
    QTest::keyClick(window->Item(id::Password), Qt::Key_Return);
    EXPECT_FALSE(Enabled(id::CheckPassword));
    EXPECT_TRUE(Enabled(id::ChangePassword));
    // The focus goes on to what was opened, and the Enter that opened it
    // pressed nothing more.
    EXPECT_TRUE(boxes.texts().empty()) << Boxes();
    // One of the two PLC radios holds the focus, whichever of them is current.
    EXPECT_TRUE(window->ItemHasFocus(id::PlcPulsed) || window->ItemHasFocus(id::PlcLevel));
}

TEST_F(AdministratorTest, DamagedStoredPasswordIsToldOnceAndEveryPasswordRefused) {
    // A malformed stored hash, written before the window opens so that the first check meets it.
    settings->WriteProfileString(secrets::kSecuritySection, secrets::kAdministratorHashKey,
                                 "pbkdf2-sha256$3000000$garbage");
    const auto tryPassword = [this](const std::string& typed) {
        boxes.Clear();
        Type(id::Password, typed);
        Click(id::CheckPassword);
        EXPECT_TRUE(Enabled(id::CheckPassword));
        EXPECT_FALSE(Enabled(id::PlcLevel));
        EXPECT_EQ(FieldBackground(id::Password), QColor(Qt::red));
        return boxes.calls();
    };
    const auto expectDamagedTold = [this](const std::vector<MessageBoxCall>& calls) {
        ASSERT_EQ(calls.size(), 1u) << Boxes();
        EXPECT_EQ(calls[0].caption, "Error");
        EXPECT_EQ(calls[0].icon, ui::Icon::Error);
        // The box names the key as written in the file, spaces percent-encoded, its section and
        // the settings file path, so the entry can be found and removed.
        for (const std::string& part :
             {std::string("damaged"), std::string("Administrator%20Password%20Hash="),
              std::string("[Security]"), settings->FilePath()}) {
            EXPECT_NE(calls[0].text.find(part), std::string::npos) << part << " in " << Boxes();
        }
    };
    Open();
    expectDamagedTold(tryPassword(kPassword));
    const std::vector<MessageBoxCall> incorrect{{"Password Incorrect", "Error", ui::Icon::Error}};
    // Later refusals in the same window, the right password included, only say Password Incorrect;
    // a new window tells of the damage once more.
    EXPECT_EQ(tryPassword("8096"), incorrect);
    EXPECT_EQ(tryPassword(kPassword), incorrect);
    Open();
    expectDamagedTold(tryPassword(kPassword));
}

// The station's damaged entry is the station's to mend: the box names its
// file, not the user's.
TEST_F(AdministratorTest, ADamagedStationPasswordNamesTheStationsFile) {
    // The station file holds a malformed hash, so the check fails on it and never reaches the
    // user's own entry.
    const std::string stationFile =
        UseStationFile("[Security]\nAdministrator Password Hash = pbkdf2-sha256$1$x$y\n");
    Open();
    Type(id::Password, kPassword);
    Click(id::CheckPassword);
    EXPECT_TRUE(Enabled(id::CheckPassword));
    ASSERT_EQ(boxes.calls().size(), 1u) << Boxes();
    const std::string& text = boxes.calls()[0].text;
    EXPECT_NE(text.find("damaged"), std::string::npos) << text;
    EXPECT_NE(text.find(stationFile), std::string::npos) << text;
    EXPECT_EQ(text.find(settings->FilePath()), std::string::npos) << text;
}

// The field is white when opened, yellow with black text while edited, and red after a refusal.
TEST_F(AdministratorTest, PasswordFieldIsMaskedAndTypingTurnsItYellow) {
    Open();
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->Item(id::Password))->echoMode(),
              QLineEdit::Password);
    EXPECT_EQ(FieldBackground(id::Password), QColor(Qt::white));
    Type(id::Password, "1");
    EXPECT_EQ(FieldBackground(id::Password), QColor(Qt::yellow));
    EXPECT_EQ(FieldText(id::Password), QColor(Qt::black));
    Click(id::CheckPassword);
    EXPECT_EQ(FieldBackground(id::Password), QColor(Qt::red));
    Type(id::Password, kPassword);
    EXPECT_EQ(FieldBackground(id::Password), QColor(Qt::yellow));
}

TEST_F(AdministratorTest, SetIsOfferedOnlyForAValueOtherThanTheUnits) {
    Open();  // the unit: pulsed, standard
    Unlock();
    const struct {
        int radio;
        int setButton;
        bool offered;
    } clicks[] = {
        {id::PlcLevel, id::SetPlcMode, true},
        {id::PlcPulsed, id::SetPlcMode, false},
        {id::LampSurfaceCure, id::SetLampCompatibility, true},
        {id::LampStandard, id::SetLampCompatibility, false},
    };
    // Set is offered only while the radio differs from the unit's value; clicking back to the
    // unit's value withdraws it.
    for (const auto& click : clicks) {
        Click(click.radio);
        EXPECT_EQ(Enabled(click.setButton), click.offered) << click.radio;
    }
    EXPECT_EQ(Heard().size(), 4u);  // the opening only
}

TEST_F(AdministratorTest, PlcModeIsSetAndReadBack) {
    Open();
    Unlock();
    // Discards the opening reads, so only the commands caused by the clicks remain.
    Heard();
    Click(id::PlcLevel);
    Click(id::SetPlcMode);
    EXPECT_EQ(Heard(), (Commands{"SPM1", "GPM"}));
    // After the read-back the radio and the unit agree, so there is nothing left to set.
    EXPECT_TRUE(Checked(id::PlcLevel));
    EXPECT_FALSE(Enabled(id::SetPlcMode));
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
}

TEST_F(AdministratorTest, UnitWithoutThePlcFunctionCountsAsPulsedAndRefusesToSwitch) {
    Open(UnitWith([](sim::UnitSettings& model) { model.plcFunction = false; }));
    EXPECT_TRUE(Checked(id::PlcPulsed));  // "GPM" answered "Err"
    Unlock();
    Heard();
    Click(id::PlcLevel);
    EXPECT_TRUE(Enabled(id::SetPlcMode));  // the unit's mode counts as known
    Click(id::SetPlcMode);
    // No GPM follows a refused SPM1, and the Set button is withdrawn after the information box.
    EXPECT_EQ(Heard(), Commands{"SPM1"});
    EXPECT_EQ(boxes.calls(),
              (std::vector<MessageBoxCall>{{"Functionality available in Haldra-Pro only",
                                            "Information", ui::Icon::Information}}));
    EXPECT_FALSE(Enabled(id::SetPlcMode));
}

TEST_F(AdministratorTest, LampCompatibilityIsSentWithTheFamilyCodeAndAskForAResetOnce) {
    Open();  // "GLT" 200: lamp type H, standard
    Unlock();
    Heard();
    const MessageBoxCall resetBox{"Please exit GUI and reset unit!", "Information", ui::Icon::None};

    Click(id::LampSurfaceCure);
    Click(id::SetLampCompatibility);
    // In ASCII 'R' is 82 and 'H' is 72: surface cure sends the lamp letter with its top bit clear.
    EXPECT_EQ(Heard(), (Commands{"UCS21064", "GLT"}));  // 82 * 256 + 72
    EXPECT_EQ(boxes.calls(), std::vector<MessageBoxCall>{resetBox});
    EXPECT_TRUE(Checked(id::LampSurfaceCure));  // as the unit now reports it
    EXPECT_FALSE(Enabled(id::SetLampCompatibility));
    Click(id::GetRevisions);
    // Reading the revisions again does not repeat the reset request, which is asked for once.
    EXPECT_EQ(boxes.calls().size(), 1u);

    boxes.Clear();
    Heard();
    Click(id::LampStandard);
    Click(id::SetLampCompatibility);
    // Back to standard, the low byte is 'H' with its top bit set, 72 + 128 = 200.
    EXPECT_EQ(Heard(), (Commands{"UCS21192", "GLT"}));  // 82 * 256 + 200
    EXPECT_EQ(boxes.calls(), std::vector<MessageBoxCall>{resetBox});

    // Refused: nothing to reset, and the operator may try again.
    boxes.Clear();
    // ForceReplies makes the next reply Err, so the change is refused: no read-back, no reset
    // request, and Set stays offered.
    unit->ForceReplies("Err", 1);
    Click(id::LampSurfaceCure);
    Click(id::SetLampCompatibility);
    EXPECT_EQ(Heard(), Commands{"UCS21064"});
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
    EXPECT_TRUE(Enabled(id::SetLampCompatibility));
}

// Checks the word without a window. The high byte is a family code taken from the lamp letter with
// its top bit ignored: H gives R, B, C and D give n, G gives G, J gives L, and any other letter
// gives 0. The low byte is the letter with its top bit set for standard and clear for surface
// cure.
TEST(LampCompatibilityWord, FamilyCodeInTheHighByteCompatibilityBitInTheLow) {
    constexpr int kStandard = 0, kSurfaceCure = 1;
    const struct {
        int lampTypeValue;
        int selection;
        int word;
    } cases[] = {
        {'H' | 0x80, kSurfaceCure, 'R' * 256 + 'H'},
        {'H', kStandard, 'R' * 256 + ('H' | 0x80)},
        {'B', kStandard, 'n' * 256 + ('B' | 0x80)},
        {'C' | 0x80, kSurfaceCure, 'n' * 256 + 'C'},
        {'D', kSurfaceCure, 'n' * 256 + 'D'},
        {'G', kSurfaceCure, 'G' * 256 + 'G'},
        {'J' | 0x80, kStandard, 'L' * 256 + ('J' | 0x80)},
        {'A', kStandard, 'A' | 0x80},  // a letter outside the table: family 0
        {'Z' | 0x80, kSurfaceCure, 'Z'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(admin::LampCompatibilityWord(c.lampTypeValue, c.selection), c.word)
            << c.lampTypeValue << " " << c.selection;
    }
}

TEST_F(AdministratorTest, UnansweredExchangeClosesTheWindowAtTheNextTickWithCodeFive) {
    sim::SimulatorConfig config;
    // The unit never answers GLT, so one exchange of the opening stays unanswered.
    config.commandFaults.silentCommands = {"GLT"};
    StartUnit(config);
    // The window is built but not shown; DoModal below runs it.
    window = std::make_unique<admin::AdministratorWindow>(typedUnit, *settings);

    // Before the tick: the lamp compatibility is unknown, so no radio shows
    // it, its "Set" sends nothing rather than guess, and a radio click does
    // not offer it.
    bool ranBeforeTick = false;
    // A zero-delay single shot runs inside DoModal's event loop, before the watchdog's first tick,
    // so the window can be checked while it is still open.
    QTimer::singleShot(0, [&] {
        ranBeforeTick = true;
        EXPECT_FALSE(Checked(id::LampStandard) || Checked(id::LampSurfaceCure));
        Heard();
        Unlock();
        Click(id::SetLampCompatibility);
        EXPECT_EQ(Heard(), Commands{});
        Click(id::LampSurfaceCure);  // nothing to compare with: no "Set"
        EXPECT_FALSE(Enabled(id::SetLampCompatibility));
    });
    // DoModal returns only when the watchdog tick finds the exchange unanswered and closes the
    // window.
    EXPECT_EQ(window->DoModal(), admin::kNoResponseEndCode);
    EXPECT_TRUE(ranBeforeTick);
    EXPECT_EQ(
        boxes.calls(),
        (std::vector<MessageBoxCall>{{"No response from unit. Administrator window will be closed",
                                      "Action", ui::Icon::Error}}));
}

TEST_F(AdministratorTest, EnterAndEscapeNeverCloseItTheCloseBoxAsksCloseWindowDoesNot) {
    Open();
    // The keys and clicks run inside DoModal's event loop; Enter and Escape, in the field or on
    // the window, close nothing.
    QTimer::singleShot(0, [&] {
        QTest::keyClick(window->Item(id::Password), Qt::Key_Return);
        QTest::keyClick(window->Item(id::Password), Qt::Key_Escape);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_TRUE(boxes.calls().empty()) << Boxes();
        // The scripted No answers the exit question, so closing through the window's close box is
        // cancelled.
        boxes.Script(ui::IdNo);
        window->close();
        EXPECT_TRUE(window->isVisible());
        boxes.Clear();
        // The Close button ends the dialog without asking, and DoModal returns IdCancel.
        Click(id::CloseWindow);
    });
    EXPECT_EQ(window->DoModal(), ui::IdCancel);
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();

    Open();
    QTimer::singleShot(0, [&] { window->close(); });  // answered Yes
    EXPECT_EQ(window->DoModal(), ui::IdCancel);
    EXPECT_EQ(boxes.calls(),
              (std::vector<MessageBoxCall>{{"Are you sure you want to exit?", "Action",
                                            ui::Icon::Warning, ui::Buttons::YesNo}}));
}

// A voice-control user says the caption; a screen reader adds the purpose.
TEST_F(AdministratorTest, ControlsAreNamedByWhatIsSeenAndDescribedByWhatTheyDo) {
    Open();
    const auto name = [&](int control) {
        return QAccessible::queryAccessibleInterface(window->Item(control))
            ->text(QAccessible::Name)
            .toStdString();
    };
    // Each accessible name is the visible caption exactly as shown, so a spoken command matches
    // the screen.
    EXPECT_EQ(name(id::Password), "Enter Password:");
    EXPECT_EQ(name(id::BoardRevision), "Intergrated Board");
    EXPECT_EQ(name(id::CheckPassword), "OK");
    EXPECT_EQ(name(id::GetRevisions), "GetSW");
    EXPECT_EQ(name(id::SetPlcMode), "Set PLC trigger mode");
    EXPECT_EQ(window->Item(id::CheckPassword)->accessibleDescription(),
              "Check the administrator password");
    EXPECT_EQ(window->Item(id::GetRevisions)->accessibleDescription(),
              "Read the software revisions again");
}

}  // namespace
}  // namespace haldra::testing
