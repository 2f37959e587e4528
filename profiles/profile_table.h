// The profile table: the cells and their checks, the chain of complete
// rows that makes the step count, the unlock password, the intensity mode
// and the profile's place in the settings store (section "Table").
#pragma once

#include "profiles/rampline_part.h"

namespace haldra::profiles {

class ProfileTable : public RamplinePart {
  public:
    ProfileTable(RamplineLogic& logic, RamplineContext& context) : RamplinePart(logic, context) {}

    void SetUpIntensityMode();
    void ClearTable();
    void LoadTable();
    void SaveProfile();
    void RecountSteps();
    void ValidateCell(int cell, bool enter);
    void ValidateCycleCount(bool enter);
    void UnlockEditing();
    // "Clear All": an empty profile goes into the settings store.
    void OnClearAll();
    // Start refuses a table whose rows do not chain up or hold a red cell.
    bool CheckTableRunnable();

    // A value, cycle or password field was typed into.
    void OnTextChanged(int field);
    void SetCellState(int field, CellState cellState);
    void SetAllStepLedsGrey();
    // Enables or disables the three value cells of rows 0 to last - 1.
    void EnableValueCells(int rows, bool enable);

  private:
    bool AnyInvalidCell() const;
    int LeadingCompleteRows() const;
    void ClearBit(int row, int column);
    void SetBit(int row, int column);
};

}  // namespace haldra::profiles
