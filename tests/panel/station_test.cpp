// The main window at a station: it starts with nobody signed in, the roles
// of whoever signs in decide which controls that change the unit are
// enabled, and the idle lock signs out without cutting an exposure short.
// PAM and the account's groups are answered by the test; the unit is the
// double on the manual clock.
#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/application.h"
#include "app/main_dialog_template.h"
#include "journal/journal_window.h"
#include "journal/service_sink.h"
#include "profiles/rampline_ids.h"
#include "profiles/rampline_window.h"
#include "tests/journald/journal_service.h"
#include "tests/panel/double_fixture.h"

namespace haldra::testing {
namespace {

using access::Action;
using access::Role;
using access::RoleSet;

class StationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stationBefore_ = ui::Settings::StationFilePath();
        // A fresh name for each test: QSettings keeps what it read of a path.
        const auto path =
            home.root() /
            (std::string("station-") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".conf");
        std::ofstream(path) << "[Station]\nMode = station\nIdle Lock Minutes = 10\n"
                               "[Roles]\nOperator Group = line\nProcess Engineer Group = process\n";
        ui::Settings::SetStationFilePathForTesting(path.string());

        auto owned = std::make_unique<UnitDouble>(clock);
        unit = owned.get();
        settings = std::make_unique<ui::Settings>("haldra-control-panel");
        window = std::make_unique<app::MainWindow>(*settings, clock, std::move(owned));
        window->journal().SetSink(&sink);
        window->AddSimulatorPort(kPort, "the unit's double");
        app::SignInServices services;
        services.check = [this](const std::string& user, std::string& password) {
            ++checks;
            checked.push_back(user + ":" + password);
            password.clear();
            return access::SignInResult{outcome, {}};
        };
        services.groupsOf = [this](const std::string& user) { return groups[user]; };
        // Asked at once; the answer still comes back as a queued call.
        services.runOffThread = [](std::function<void()> work) { work(); };
        window->SetSignInServices(std::move(services));
        window->Initialize();
        window->ShowAndActivate();
    }
    void TearDown() override {
        window.reset();
        ui::Settings::SetStationFilePathForTesting(stationBefore_);
    }

    app::SignInDialog& box() const { return *window->signInDialog(); }
    void Type(const std::string& user, const std::string& password) {
        box().userField()->setText(QString::fromStdString(user));
        box().passwordField()->setText(QString::fromStdString(password));
    }
    // Signs user in, the answer delivered as the window's loop would.
    void SignIn(const std::string& user) {
        Type(user, "secret");
        box().signInButton()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        window->PumpMessages();
    }
    void ClickAndRun(int control) {
        qobject_cast<QAbstractButton*>(window->Item(control))->click();
        window->PumpMessages();
    }
    void Poll() {
        window->FireTimer(panel::kPollTimer);
        window->PumpMessages();
    }
    void Connect() {
        const auto& ports = window->state().ports;
        for (int i = 0; i < ports.portCount; ++i) {
            if (ports.portTable[static_cast<std::size_t>(i)] == kPort) {
                window->ComboSetCurSel(id::PortList, i);
            }
        }
        ClickAndRun(id::Connect);
        ASSERT_TRUE(window->state().connected) << boxes.summary();
    }
    // What a person sees, not what the panel's logic wants.
    bool Usable(int control) const { return window->Item(control)->isEnabled(); }
    std::string Description(int control) const {
        return window->Item(control)->accessibleDescription().toStdString();
    }

    static constexpr int kPort = 7;
    TempConfigHome home;
    ManualClock clock;
    ui::ScopedMessageBoxRecorder boxes;
    RecordingSink sink;
    UnitDouble* unit = nullptr;
    std::unique_ptr<ui::Settings> settings;
    std::unique_ptr<app::MainWindow> window;
    access::SignInOutcome outcome = access::SignInOutcome::SignedIn;
    std::map<std::string, std::vector<std::string>> groups = {
        {"alice", {"alice", "line"}}, {"erin", {"erin", "process"}}, {"mallory", {"mallory"}}};
    int checks = 0;
    std::vector<std::string> checked;

  private:
    std::string stationBefore_;
};

// Everything that changes the unit, the Connect button first of all.
constexpr int kChanging[] = {id::Connect, id::PortList,  id::LampOn,      id::OpenShutter,
                             id::SetIris, id::IrisLevel, id::SetExposure, id::SetSetpoint};

TEST_F(StationTest, TheWindowStartsSignedOutWithTheSignInBoxAndNothingThatChangesTheUnit) {
    ASSERT_TRUE(window->stationMode());
    EXPECT_TRUE(box().isVisible());
    EXPECT_FALSE(box().isModal()) << "Close Shutter must stay usable behind the box";
    for (const int control : kChanging) {
        EXPECT_FALSE(Usable(control)) << control;
    }
    EXPECT_EQ(Description(id::Connect), "Nobody is signed in: sign in to connect to the unit.");
    EXPECT_EQ(window->Item(id::Connect)->toolTip().toStdString(), Description(id::Connect));
    // The panel itself would offer Connect: its logic still reads it so.
    EXPECT_TRUE(window->IsItemEnabled(id::Connect));
    EXPECT_EQ(window->GetItemText(app::kSignInStatusLine),
              "Not signed in: sign in to use the unit");
    EXPECT_FALSE(window->DialogWindow::IsMenuBarItemEnabled(panel::menu_bar::Administrator));
    // A greyed entry tells why when the pointer rests on it.
    const QList<QAction*> bar = window->findChild<QMenuBar*>()->actions();
    const auto administrator = std::find_if(bar.begin(), bar.end(), [](QAction* action) {
        return action->text().remove('&').startsWith("Administrator");
    });
    ASSERT_NE(administrator, bar.end());
    EXPECT_EQ((*administrator)->toolTip().toStdString(),
              "Nobody is signed in: sign in to change the administrator settings.");
    // The bar shows it as a menu would.
    auto* menuBar = window->findChild<QMenuBar*>();
    const QPoint over = menuBar->actionGeometry(*administrator).center();
    QHelpEvent rest(QEvent::ToolTip, over, menuBar->mapToGlobal(over));
    QCoreApplication::sendEvent(menuBar, &rest);
    EXPECT_EQ(QToolTip::text().toStdString(),
              "Nobody is signed in: sign in to change the administrator settings.");
    QToolTip::hideText();
    EXPECT_FALSE(window->idleLockRunning());
}

// A badge scanner ends the name with Enter: the box goes on to the
// password and asks PAM nothing yet (an empty try would count against the
// account's lock-out); Enter after the password signs in.
TEST_F(StationTest, EnterAfterTheNameGoesOnToThePasswordAndAsksNothing) {
    box().userField()->setFocus();
    QTest::keyClicks(box().userField(), "alice");
    QTest::keyClick(box().userField(), Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(box().checking());
    EXPECT_EQ(box().focusWidget(), box().passwordField());
    QTest::keyClicks(box().passwordField(), "secret");
    QTest::keyClick(box().passwordField(), Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(checked, std::vector<std::string>{"alice:secret"});
}

TEST_F(StationTest, AnOperatorRunsTheLampAndShutterButTheValuesStayGreyedWithTheReason) {
    Type("alice", "secret");
    box().signInButton()->click();
    // Until PAM's answer is delivered the box says so and takes no second go.
    EXPECT_EQ(box().messageLine()->text().toStdString(), "Checking\u2026");
    EXPECT_TRUE(box().checking());
    EXPECT_FALSE(box().signInButton()->isEnabled());
    box().signInButton()->click();
    emit box().passwordField()->returnPressed();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    window->PumpMessages();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(checked, std::vector<std::string>{"alice:secret"});
    EXPECT_TRUE(box().passwordField()->text().isEmpty());
    EXPECT_FALSE(box().isVisible());
    EXPECT_EQ(window->GetItemText(app::kSignInStatusLine), "Signed in: alice (operator)");
    EXPECT_TRUE(window->windowTitle().contains("Signed in: alice (operator)"));
    EXPECT_TRUE(window->idleLockRunning());
    EXPECT_EQ(window->idleLockIntervalMs(), 10 * 60 * 1000);

    ASSERT_NO_FATAL_FAILURE(Connect());
    ClickAndRun(id::LampOn);
    Poll();
    Poll();  // the panel's later updates do not lift the roles' greying
    EXPECT_TRUE(unit->lampOn);
    for (const int control : {id::LampOff, id::OpenShutter, id::ExposureTimer, id::Disconnect}) {
        EXPECT_TRUE(Usable(control)) << control;
    }
    const std::string needsEngineer =
        access::WhyNot(RoleSet{Role::Operator}, Action::SetExposureTime);
    for (const int control : {id::ExposureUp, id::ExposureDown, id::ExposureTime}) {
        EXPECT_TRUE(window->IsItemEnabled(control)) << "the panel offers " << control;
        EXPECT_FALSE(Usable(control)) << control;
        EXPECT_EQ(Description(control), needsEngineer) << control;
        EXPECT_EQ(window->Item(control)->toolTip().toStdString(), needsEngineer) << control;
    }
    EXPECT_FALSE(Usable(id::IrisUp));
    EXPECT_EQ(Description(id::IrisUp), access::WhyNot(RoleSet{Role::Operator}, Action::SetIris));
    EXPECT_FALSE(window->DialogWindow::IsMenuBarItemEnabled(panel::menu_bar::Administrator));

    // A process engineer after her, through the menu bar's last entry: the
    // values open, their purposes return.
    QAction* signOut = window->findChild<QMenuBar*>()->actions().last();
    ASSERT_EQ(signOut->text().toStdString(), "Si&gn Out");
    // Its letter is its own: no button or field of the window has it.
    const QKeySequence signKey = QKeySequence::mnemonic(signOut->text());
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        EXPECT_NE(QKeySequence::mnemonic(button->text()), signKey) << button->text().toStdString();
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        EXPECT_NE(QKeySequence::mnemonic(label->text()), signKey) << label->text().toStdString();
    }
    signOut->trigger();
    EXPECT_EQ(signOut->text().toStdString(), "Si&gn In");
    EXPECT_TRUE(box().isVisible());
    EXPECT_FALSE(Usable(id::LampOff));
    SignIn("erin");
    EXPECT_EQ(window->GetItemText(app::kSignInStatusLine), "Signed in: erin (process engineer)");
    EXPECT_TRUE(Usable(id::ExposureUp));
    EXPECT_EQ(Description(id::ExposureUp),
              "Sends the exposure time one second longer, then reads it back");
    EXPECT_EQ(window->Item(id::ExposureUp)->toolTip().toStdString(), Description(id::ExposureUp));
}

TEST_F(StationTest, ARefusedSignInShowsWhyAndEnablesNothing) {
    struct Case {
        const char* what;
        const char* user;
        access::SignInOutcome outcome;
        std::string message;
    };
    const Case cases[] = {
        {"wrong password", "alice", access::SignInOutcome::WrongUserNameOrPassword,
         std::string(access::OutcomeMessage(access::SignInOutcome::WrongUserNameOrPassword))},
        {"directory away", "alice", access::SignInOutcome::CannotCheckNow,
         std::string(access::OutcomeMessage(access::SignInOutcome::CannotCheckNow))},
        {"in no role group", "mallory", access::SignInOutcome::SignedIn,
         access::WhyNot(RoleSet{}, Action::Connect)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        outcome = c.outcome;
        SignIn(c.user);
        EXPECT_EQ(box().messageLine()->text().toStdString(), c.message);
        EXPECT_TRUE(box().isVisible());
        EXPECT_FALSE(box().checking());
        EXPECT_TRUE(box().signInButton()->isEnabled());
        EXPECT_FALSE(window->session().signedIn());
        for (const int control : kChanging) {
            EXPECT_FALSE(Usable(control)) << control;
        }
    }
    EXPECT_TRUE(boxes.texts().empty()) << boxes.summary();
    // Each refusal is on record with the name as typed; nobody is the
    // operator of those rows.
    std::vector<std::string> recorded;
    for (const journal::Entry& row : sink.RowsOf(journal::Kind::SignInRefused)) {
        EXPECT_EQ(row.station.operatorName, "");
        recorded.push_back(row.detail);
    }
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        expected.push_back(std::string("user ") + c.user + ": " + c.message);
    }
    EXPECT_EQ(recorded, expected);
}

// A sign-in on record always has its end: the window going with an
// operator signed in signs them out on record.
TEST_F(StationTest, TheProgramEndingSignsTheOperatorOutOnRecord) {
    SignIn("alice");
    window.reset();
    const auto rows = sink.Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().kind, journal::Kind::SignOut);
    EXPECT_EQ(rows.back().station.operatorName, "alice");
    EXPECT_EQ(rows.back().detail, "the program ended");
}

// The station's one journal: the panel hands its rows to the station's
// journal service (a child process on a socket in a temporary folder),
// each with the operator signed in; the Journal window reads them back
// through the service, since an operator cannot open its file.
TEST_F(StationTest, TheStationsServiceKeepsTheRowsWithTheOperatorAndTheWindowReadsThem) {
    QTemporaryDir folder;
    JournalServiceProcess service(folder);
    ASSERT_TRUE(service.Start()) << service.Log().toStdString();
    journal::ServiceSink serviceSink(service.socket(), clock);
    window->RecordTo(serviceSink);
    SignIn("alice");
    ASSERT_NO_FATAL_FAILURE(Connect());
    ClickAndRun(id::LampOn);
    Poll();
    window->SignOut();
    ASSERT_TRUE(serviceSink.Flush(std::chrono::seconds(20)));

    window->MenuItem(id::MenuJournal)->trigger();
    window->PumpMessages();
    auto* journalWindow = window->findChild<journal::JournalWindow*>();
    ASSERT_NE(journalWindow, nullptr);
    QSignalSpy shown(journalWindow, &journal::JournalWindow::rowsShown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() >= 1; }, 20000));
    const QAbstractItemModel* rows = journalWindow->findChild<QTableView*>()->model();
    int kindColumn = -1;
    int operatorColumn = -1;
    for (int column = 0; column < rows->columnCount(); ++column) {
        const QString header = rows->headerData(column, Qt::Horizontal).toString();
        kindColumn = header == "Kind" ? column : kindColumn;
        operatorColumn = header == "Operator" ? column : operatorColumn;
    }
    ASSERT_GE(kindColumn, 0);
    ASSERT_GE(operatorColumn, 0);
    // Newest first: signing out, the lamp, connecting, signing in.
    std::vector<std::string> seen;
    for (int row = 0; row < rows->rowCount(); ++row) {
        seen.push_back(rows->index(row, kindColumn).data().toString().toStdString() + " [" +
                       rows->index(row, operatorColumn).data().toString().toStdString() + "]");
    }
    const std::vector<std::string> expected{"sign out [alice]", "lamp on [alice]",
                                            "connect [alice]", "sign in [alice]"};
    EXPECT_EQ(seen, expected);
    // Exporting takes a process engineer or quality: nobody signed in may not.
    QPushButton* exportButton = nullptr;
    for (auto* button : journalWindow->findChildren<QPushButton*>()) {
        exportButton = button->text() == "&Export CSV\u2026" ? button : exportButton;
    }
    ASSERT_NE(exportButton, nullptr);
    EXPECT_FALSE(exportButton->isEnabled());
    EXPECT_EQ(exportButton->accessibleDescription().toStdString(),
              "Nobody is signed in: sign in to export the journal.");
    SignIn("erin");  // a process engineer
    EXPECT_TRUE(exportButton->isEnabled());
    journalWindow->close();
    // The window's last rows go to the sink, which outlives it as in the
    // program.
    window.reset();
}

// A key or the mouse anywhere in the program counts as the operator being
// there: the idle lock starts its time again.
TEST_F(StationTest, AKeyOrTheMouseStartsTheIdleTimeAgain) {
    SignIn("alice");
    const int full = window->idleLockIntervalMs();
    const std::function<void()> inputs[] = {
        [this] { QTest::keyClick(window->Item(id::ExposureTime), Qt::Key_Shift); },
        // As the window system hands them over, on the window.
        [this] { QTest::mouseMove(window->windowHandle(), QPoint(5, 40)); },
        [this] { QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(6, 41)); },
    };
    for (const auto& input : inputs) {
        QTest::qWait(1000);
        ASSERT_LE(window->idleLockRemainingMs(), full - 1000);
        input();
        QCoreApplication::processEvents();  // the window system's queue
        EXPECT_GT(window->idleLockRemainingMs(), full - 500);
    }
}

TEST_F(StationTest, TheIdleLockLeavesARunningExposureRunningAndCloseShutterUsable) {
    SignIn("alice");
    ASSERT_NO_FATAL_FAILURE(Connect());
    ClickAndRun(id::LampOn);
    Poll();
    ClickAndRun(id::OpenShutter);  // a timed exposure of 5 s
    Poll();
    ASSERT_TRUE(unit->shutterOpen);

    window->LockAfterIdle();
    Poll();
    EXPECT_FALSE(window->session().signedIn());
    EXPECT_TRUE(box().isVisible());
    EXPECT_NE(box().messageLine()->text().toStdString().find("locked after 10 minutes"),
              std::string::npos);
    EXPECT_TRUE(unit->shutterOpen);
    EXPECT_TRUE(window->IsTimerRunning(panel::kCountdownTimer));
    EXPECT_FALSE(Usable(id::LampOff));
    EXPECT_FALSE(Usable(id::OpenShutter));
    ASSERT_TRUE(Usable(id::CloseShutter));
    // Usable, and in sight: the box lies over no control of the window.
    for (const int control : {id::CloseShutter, id::LampOff, id::Disconnect}) {
        QWidget* item = window->Item(control);
        EXPECT_FALSE(
            box().frameGeometry().intersects(QRect(item->mapToGlobal(QPoint(0, 0)), item->size())))
            << control;
    }
    ClickAndRun(id::CloseShutter);
    Poll();
    EXPECT_FALSE(unit->shutterOpen);

    // Signing in again picks up where the panel stands.
    SignIn("alice");
    EXPECT_TRUE(Usable(id::OpenShutter));
    EXPECT_TRUE(Usable(id::LampOff));
}

// The Rampline window as the main window opens it at a station: the role
// decides, and the table's password is never asked.
TEST_F(StationTest, TheRamplineControlsFollowTheRolesAndTheRoleOpensTheTable) {
    namespace rid = profiles::id;
    struct Case {
        const char* who;
        RoleSet roles;
    };
    for (const Case& c : {Case{"operator", RoleSet{Role::Operator}},
                          Case{"process engineer", RoleSet{Role::ProcessEngineer}}}) {
        SCOPED_TRACE(c.who);
        window->session().SignIn("someone", c.roles);
        int passwordChecks = 0;
        profiles::RamplineWindow rampline(
            *unit, *settings, clock, window->RamplineFacts(),
            [&](long long) {
                ++passwordChecks;
                return window->session().Allows(Action::UnlockProfiles)
                           ? secrets::PasswordCheck::Match
                           : secrets::PasswordCheck::Mismatch;
            },
            "", 0);
        rampline.FollowRoles([&](Action action) { return window->session().WhyNot(action); });
        rampline.Initialize();
        const bool engineer = c.roles.Has(Role::ProcessEngineer);
        const std::pair<int, Action> controls[] = {{rid::Unlock, Action::UnlockProfiles},
                                                   {rid::Open, Action::EditProfile},
                                                   {rid::ClearRampline, Action::ClearUnitProfile}};
        for (const auto& [control, action] : controls) {
            EXPECT_EQ(rampline.Item(control)->isEnabled(), engineer) << control;
            EXPECT_EQ(rampline.Item(control)->accessibleDescription().toStdString(),
                      access::WhyNot(c.roles, action))
                << control;
        }
        EXPECT_FALSE(rampline.Item(rid::Password)->isEnabled());
        qobject_cast<QAbstractButton*>(rampline.Item(rid::Unlock))->click();
        rampline.PumpMessages();
        EXPECT_EQ(rampline.state().editingUnlocked, engineer);
        EXPECT_EQ(passwordChecks, engineer ? 1 : 0);
        EXPECT_TRUE(rampline.GetItemText(rid::Password).empty());
    }
    EXPECT_TRUE(boxes.texts().empty()) << boxes.summary();
}

// A journal server the station's file names is the station's: the
// command line does not send the journal elsewhere, and says why.
TEST(StationCommandLine, AStationsJournalServerIsNotOverriddenByTheOption) {
    const std::string before = ui::Settings::StationFilePath();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("station-server-" + std::to_string(::getpid()));
    std::ofstream(path) << "[Journal]\nServer = postgresql://station@db.plant/journal\n";
    ui::Settings::SetStationFilePathForTesting(path.string());
    app::StartOptions options;
    options.journalServer = "postgresql://elsewhere@db.home/journal";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::Application().InitInstance(options), 2);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("sets the journal server; the option is not taken"), std::string::npos)
        << said;
    ui::Settings::SetStationFilePathForTesting(before);
    std::filesystem::remove(path);
}

// At a station the service keeps the one journal: neither option sends
// an operator's rows elsewhere.
TEST(StationCommandLine, AtAStationNeitherJournalOptionIsTaken) {
    const std::string before = ui::Settings::StationFilePath();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("station-mode-" + std::to_string(::getpid()));
    std::ofstream(path) << "[Station]\nMode = station\n";
    ui::Settings::SetStationFilePathForTesting(path.string());
    for (const bool file : {true, false}) {
        app::StartOptions options;
        (file ? options.journalPath : options.journalServer) =
            file ? "/tmp/my-own.sqlite" : "postgresql://elsewhere@db.home/journal";
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app::Application().InitInstance(options), 2);
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string option = file ? "--journal:" : "--journal-server:";
        EXPECT_EQ(said.rfind("haldra-control-panel: " + option, 0), 0u) << said;
        EXPECT_NE(said.find("its journal service keeps the journal; the option is not taken"),
                  std::string::npos)
            << said;
    }
    ui::Settings::SetStationFilePathForTesting(before);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace haldra::testing
