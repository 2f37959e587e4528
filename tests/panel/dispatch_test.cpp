/*
 * Checks how the panel queues one action at a time. Clicks and menu choices made while an action
 * or poll is waiting are ignored or held, and Idle runs the queue. The wait cursor shows for a
 * clicked action but not for a timer poll. A menu action held behind a poll runs in the same
 * dispatch only if the poll succeeds and the connection stays up.
 */
#include <algorithm>

#include "panel_fixture.h"

namespace haldra::testing {
namespace {

using Commands = std::vector<std::string>;

TEST_F(PanelTest, ClicksWhileAnActionIsQueuedAreIgnored) {
    ASSERT_TRUE(ConnectToUnit());
    Heard();
    Click(id::GetIris);
    EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
    // These two clicks come while GIL is still queued and are dropped, so only one command reaches
    // the unit.
    Click(id::GetIris);
    Click(id::GetExposure);
    Idle();
    EXPECT_EQ(Heard(), Commands{"GIL"});
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(window->state().actionQueued);
}

TEST_F(PanelTest, AStatusPollQueuesWithoutAnHourglass) {
    ASSERT_TRUE(ConnectToUnit());
    window->FireTimer(panel::kPollTimer);  // queues a poll, as twice a second
    ASSERT_TRUE(window->state().actionQueued);
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    Click(id::GetIris);  // still waits for the poll: ignored
    Idle();
    EXPECT_EQ(Heard().back(), "GUS");
}

TEST_F(PanelTest, MenuActionQueuedBehindAPollRunsInTheSameDispatch) {
    ASSERT_TRUE(ConnectToUnit());
    Heard();
    window->FireTimer(panel::kPollTimer);  // queues a poll
    Menu(id::MenuUsePower);
    EXPECT_EQ(window->state().pendingMenuAction, panel::UsePowerSetpoint);
    // The pending menu action clears the connected flag, so no further poll is queued before it
    // runs.
    EXPECT_FALSE(window->state().connected);  // polling pauses meanwhile
    Idle();
    EXPECT_EQ(Heard(), (Commands{"GUS", "GMP", "GPW"}));
    EXPECT_TRUE(window->state().connected);
    EXPECT_EQ(window->state().pendingMenuAction, 0);
}

TEST_F(PanelTest, MenuActionQueuedBehindAFailedPollIsDropped) {
    ASSERT_TRUE(ConnectToUnit());
    Heard();
    window->FireTimer(panel::kPollTimer);
    Menu(id::MenuUsePower);
    unit->SetSilent(true);
    Idle();
    const auto heard = Heard();
    // Only status requests may reach the unit; the power-setpoint reads must never be sent after
    // the failed poll.
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](const auto& c) { return c == "GUS"; }))
        << heard.size() << " commands, last " << heard.back();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"No response from unit"});
    EXPECT_FALSE(window->state().connected);
}

TEST_F(PanelTest, MenuActionQueuedBehindDisconnectIsDropped) {
    ASSERT_TRUE(ConnectToUnit());
    Heard();
    Click(id::Disconnect);
    Menu(id::MenuUsePower);
    Idle();
    // Only the disconnect sequence is heard; the power menu action never runs.
    EXPECT_EQ(Heard(), (Commands{"ULOC", "GUS", "DCON"}));
    EXPECT_FALSE(window->port().isOpen());
    EXPECT_FALSE(window->state().connected);
    EXPECT_FALSE(window->IsTimerRunning(panel::kPollTimer));
    EXPECT_TRUE(Enabled(id::Connect));
}

TEST_F(PanelTest, SubWindowsNeedAConnection) {
    // "Rampline" is greyed until a connection is up; "Setup System" asks.
    EXPECT_FALSE(window->MenuItem(id::MenuRampline)->isEnabled());
    Menu(id::MenuSetupSystem);
    // Setup System checks the connection itself and queues nothing.
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Please connect to the unit!"});
    EXPECT_FALSE(window->state().actionQueued);
}

TEST_F(PanelTest, EveryThreeThousandSixHundredthTickReadsLampHours) {
    // Ticks counted while disconnected count too.
    window->state().pollTickCount = 3599;
    ASSERT_TRUE(ConnectToUnit());
    Heard();
    // The count moves from 3599 to the 3600th tick, so this poll reads lamp hours instead of the
    // status word and resets the count to 0.
    Poll();
    EXPECT_EQ(Heard(), (Commands{"GLH", "CLH"}));  // a calibrated unit: hours until calibration too
    EXPECT_EQ(window->state().pollTickCount, 0u);
    Poll();
    EXPECT_EQ(Heard(), Commands{"GUS"});
}

}  // namespace
}  // namespace haldra::testing
