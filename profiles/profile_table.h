// The profile table: the cells and their checks, the chain of complete
// rows that makes the step count, the unlock password, the intensity mode
// and the profile's place in the settings store (section "Table") and in
// the text file Save writes. The cells show the accepted values of the
// state; the run, the download, Save and the file read those values,
// never the cells' texts.
#pragma once

#include <string>
#include <variant>

#include "profiles/rampline_part.h"
#include "profiles/run_graph_drawing.h"

namespace haldra::profiles {

class ProfileTable : public RamplinePart {
  public:
    // A save or a clear of the table starts the graph afresh.
    ProfileTable(RamplineContext& context, RunGraphDrawing& graph)
        : RamplinePart(context), graph_(graph) {}

    void SetUpIntensityMode();
    void ClearTable();
    void LoadTable();
    // "Save": the table into the settings store and, unless only the
    // settings are asked for, into a profile text file.
    void SaveProfile();
    void RecountSteps();
    void ValidateCell(int cell, bool enter);
    void ValidateCycleCount(bool enter);
    void UnlockEditing();
    // "Clear All": after a Yes, an empty profile goes into the settings.
    void OnClearAll();
    // Start refuses a table whose rows do not chain up or hold a red cell.
    bool CheckTableRunnable();
    // The profile to run, or why there is none.
    std::variant<Profile, std::string> RunnableProfile();
    // The complete rows and the cycle count as they stand.
    Profile TableProfile() const;
    // Puts a checked profile into the cells, rows complete and enabled.
    void ShowProfile(const Profile& profile);

    // A value, cycle or password field was typed into.
    void OnTextChanged(int field);
    void SetCellState(int field, CellState cellState);
    void SetAllStepLedsGrey();

  private:
    // The file part of SaveProfile, after the settings are written.
    void SaveProfileFile();
    // Opens rows first to end - 1 for typing, or closes them.
    void OpenRows(int first, int end, bool open);
    bool AnyInvalidCell() const;
    int LeadingCompleteRows() const;
    void WriteProfile(int steps, const std::string& cycles);
    std::string FormatValue(int row, Column column) const;

    RunGraphDrawing& graph_;
};

}  // namespace haldra::profiles
