// Which of the Rampline window's controls can be used, by where the run
// stands and whether the table is unlocked; and what the handlers behind
// them do when something reaches them while a run goes.
#include <map>

#include "link/commands.h"
#include "profiles/rampline_template.h"
#include "rampline_fixture.h"

namespace haldra::testing {
namespace {

enum class Stage { Idle, Started, Continued, Stopped, Failed };

class ControlRuleTest : public RamplineTest {
  protected:
    // A stored two-step profile of long exposures: a run goes on until the
    // test stops it.
    void StoreProfile() {
        settings->WriteProfileInt("Table", "Line", 2);
        settings->WriteProfileInt("Table", "Intensity Mode", profiles::IntensityIrradiance);
        settings->WriteProfileString("Table", "Cycle", "1");
        settings->WriteProfileString("Table", "TimeLeft", "0");
        for (const char* step : {"1", "2"}) {
            settings->WriteProfileString("Table", std::string("Exp_time") + step, "5.0");
            settings->WriteProfileString("Table", std::string("DWell_time") + step, "0.5");
            settings->WriteProfileString("Table", std::string("Intensity") + step, "2.00");
        }
        settings->Sync();
    }
    bool Running() const { return rampline->logic().run.running(); }
    void Reach(Stage stage, bool unlocked) {
        OpenRampline();
        if (unlocked) {
            Unlock();
        }
        switch (stage) {
            case Stage::Idle:
                break;
            case Stage::Started:
                ClickRampline(rid::Start);
                break;
            case Stage::Continued:
                ClickRampline(rid::Start);
                ClickRampline(rid::Stop);
                ClickRampline(rid::Continue);
                break;
            case Stage::Stopped:
                ClickRampline(rid::Start);
                ClickRampline(rid::Stop);
                break;
            case Stage::Failed:
                unit->SetRunErr(true);
                ClickRampline(rid::Start);
                AwaitRunEnd();
                unit->SetRunErr(false);
                break;
        }
    }
};

std::vector<int> ValueCells(int firstRow, int endRow) {
    std::vector<int> cells;
    for (int row = firstRow; row < endRow; ++row) {
        cells.insert(cells.end(), {rid::Exposure(row), rid::Dwell(row), rid::Intensity(row)});
    }
    return cells;
}
std::vector<int> EveryRow(int (*control)(int)) {
    std::vector<int> controls;
    for (int row = 0; row < profiles::kMaxSteps; ++row) {
        controls.push_back(control(row));
    }
    return controls;
}

// One line per control of the window; a control added to the window needs
// its line, or the test says which one is missing. "+" enabled, "-"
// disabled, for a locked (L) and an unlocked (U) table in each stage of the
// run. The window holds the stored two-step profile, in irradiance mode.
struct ControlLine {
    const char* name;
    std::vector<int> controls;
    const char* enabled;
};

std::vector<ControlLine> ControlLines() {
    // clang-format off
    return {
        //                                                         idle start cont stop fail
        //                                                          L U  L U  L U  L U  L U
        {"password field", {rid::Password},                        "+ +  - -  - -  + +  + +"},
        {"password OK", {rid::Unlock},                             "+ +  - -  - -  + +  + +"},
        {"Open", {rid::Open},                                      "+ +  - -  - -  + +  + +"},
        {"Save", {rid::Save},                                      "- -  - -  - -  - -  - -"},
        {"Clear All", {rid::ClearAll},                             "+ +  - -  - -  + +  + +"},
        {"Download", {rid::Download},                              "+ +  - -  - -  + +  + +"},
        {"Clear Rampline", {rid::ClearRampline},                   "+ +  - -  - -  + +  + +"},
        {"Start", {rid::Start},                                    "+ +  - -  - -  + +  + +"},
        {"Continue", {rid::Continue},                              "- -  - -  - -  + +  - -"},
        {"Stop", {rid::Stop},                                      "- -  + +  + +  - -  - -"},
        // A continued run cannot be left by closing the window; Stop first.
        {"Close Window", {rid::CloseWindow},                       "+ +  + +  - -  + +  + +"},
        {"cycle field", {rid::CycleCount},                         "- +  - -  - -  - +  - +"},
        // The run counts down in it; nothing reads it back but Save.
        {"cycles-left field", {rid::CyclesLeft},                   "- +  - +  - +  - +  - +"},
        {"step numbers", EveryRow(rid::StepNumber),                "+ +  - -  - -  + +  + +"},
        {"profile's rows", ValueCells(0, 2),                       "- +  - -  - -  - +  - +"},
        {"next free row", ValueCells(2, 3),                        "- +  - -  - -  - +  - +"},
        {"rows after it", ValueCells(3, profiles::kMaxSteps),      "- -  - -  - -  - -  - -"},
        {"step lamps", EveryRow(rid::StepLed),                     "+ +  + +  + +  + +  + +"},
        {"graph", {rid::Graph},                                    "+ +  + +  + +  + +  + +"},
        {"group boxes", {rid::TableGroup, rid::RunGroup},          "+ +  + +  + +  + +  + +"},
        {"lock status line", {profiles::kLockStatusLine},          "+ +  + +  + +  + +  + +"},
        // Set by the intensity mode; they only show it.
        {"level radio", {rid::LevelRadio},                         "- -  - -  - -  - -  - -"},
        {"irradiance and power radios",
         {rid::IrradianceRadio, rid::PowerRadio},                  "+ +  + +  + +  + +  + +"},
        // Hidden; their clicks do nothing.
        {"hidden buttons",
         {rid::SaveProfileHidden, rid::RunHidden, rid::CancelHidden}, "+ +  + +  + +  + +  + +"},
    };
    // clang-format on
}

TEST_F(ControlRuleTest, EveryControlHasALineAndShowsItInEachStageOfTheRun) {
    const std::vector<ControlLine> lines = ControlLines();
    std::map<int, std::string> listed;
    for (const ControlLine& line : lines) {
        for (const int control : line.controls) {
            listed[control] = line.name;
        }
    }
    for (const ui::ControlSpec& spec : profiles::RamplineDialogTemplate().controls) {
        if (spec.id >= 0) {
            EXPECT_TRUE(listed.contains(spec.id))
                << "control " << spec.id << " \"" << spec.caption << "\" has no line in the table";
        }
    }

    StoreProfile();
    const std::pair<Stage, const char*> stages[] = {{Stage::Idle, "idle"},
                                                    {Stage::Started, "running from Start"},
                                                    {Stage::Continued, "running from Continue"},
                                                    {Stage::Stopped, "stopped"},
                                                    {Stage::Failed, "ended by failure"}};
    int column = 0;
    for (const auto& [stage, stageName] : stages) {
        for (const bool unlocked : {false, true}) {
            SCOPED_TRACE(std::string(stageName) + (unlocked ? ", unlocked" : ", locked"));
            Reach(stage, unlocked);
            std::string wrong;
            for (const ControlLine& line : lines) {
                std::string marks(line.enabled);
                std::erase(marks, ' ');
                ASSERT_EQ(marks.size(), 10u) << line.name;
                const bool expected = marks[static_cast<std::size_t>(column)] == '+';
                for (const int control : line.controls) {
                    if (CellEnabled(control) != expected) {
                        wrong += std::string(line.name) + " " + std::to_string(control) +
                                 (expected ? " disabled; " : " enabled; ");
                    }
                }
            }
            EXPECT_EQ(wrong, "");
            if (Running()) {
                ClickRampline(rid::Stop);
                AwaitRunEnd();
            }
            ++column;
        }
    }
}

TEST_F(ControlRuleTest, NothingTypedOrCalledMidRunChangesAnUnlockedTableOrStopsTheRun) {
    StoreProfile();
    OpenRampline();
    Unlock();
    auto& logic = rampline->logic();
    const profiles::Profile stored = logic.table.TableProfile();
    ClickRampline(rid::Start);
    ASSERT_TRUE(Running());
    Heard();
    for (const int cell : ValueCells(0, profiles::kMaxSteps)) {
        EXPECT_FALSE(CellEnabled(cell)) << "cell " << cell;
    }

    // A third step typed into the next free row and confirmed with Enter or
    // by leaving the cell, a new cycle count, the password again, and every
    // handler behind a disabled control, called as a key or a stray click
    // would call it.
    const std::pair<int, const char*> typed[] = {
        {rid::Exposure(2), "1"}, {rid::Dwell(2), "1"}, {rid::Intensity(2), "4"}};
    for (const auto& [cell, text] : typed) {
        rampline->SetItemText(cell, text);
        logic.OnEnterKey(cell);
        logic.table.ValidateCell(cell, false);
    }
    rampline->SetItemText(rid::CycleCount, "7");
    logic.OnEnterKey(rid::CycleCount);
    rampline->SetItemText(rid::Password, std::to_string(kTestTablePassword));
    logic.table.UnlockEditing();
    logic.table.SaveProfile();
    logic.table.OnClearAll();  // a box would be answered Yes
    logic.files.OpenProfileFile();
    logic.download.DownloadProfile();
    logic.download.OnClearRampline();
    logic.run.Start();
    logic.run.Continue();

    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
    EXPECT_TRUE(files.calls().empty());
    EXPECT_EQ(logic.table.TableProfile(), stored);
    EXPECT_EQ(rampline->state().stepCount, 2);
    EXPECT_EQ(Cell(rid::Exposure(2)), "");
    EXPECT_EQ(Cell(rid::CycleCount), "1");
    EXPECT_EQ(settings->GetProfileInt("Table", "Line", -1), 2);
    EXPECT_EQ(settings->GetProfileString("Table", "Exp_time3", "none"), "none");
    const std::string unlock = *link::cmd::Unlock(unlockCode);
    for (const std::string& command : Heard()) {
        EXPECT_FALSE(command == unlock || command.starts_with("SCD") || command.starts_with("SCS"))
            << command;
    }
    EXPECT_TRUE(Running());
    EXPECT_TRUE(CellEnabled(rid::Stop));
    EXPECT_FALSE(CellEnabled(rid::Save));
    EXPECT_FALSE(CellEnabled(rid::Start));

    // The run goes on into its first exposure, and Stop ends it.
    EXPECT_TRUE(QTest::qWaitFor([this] { return StepLed(0) == "red, lit"; }, 5000));
    ClickRampline(rid::Stop);
    AwaitRunEnd();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline is terminated!"});
    EXPECT_EQ(Starting(Heard(), "CLS").size(), 1u);
    EXPECT_TRUE(CellEnabled(rid::Continue));
    EXPECT_TRUE(CellEnabled(rid::Exposure(2)));  // open again for a third step
}

}  // namespace
}  // namespace haldra::testing
