/*
 * Saves the Rampline table to a text profile file and opens such a file back into the table. Save
 * reads the cycle count and each of the state's stepCount rows as numbers, formats them with
 * FormatProfileFile and writes them through QSaveFile, so a failed write leaves the old file as it
 * was. Open reads at most kMaxFileBytes and parses the text with ParseProfileFile. It refuses a
 * file whose intensity mode is not the window's, then fills the cells, marks each loaded row
 * valid, saves through the table and disables Save. Each error is shown with Message and ends the
 * call.
 */
#include "profiles/profile_files.h"

#include <QFile>
#include <QSaveFile>
#include <cmath>
#include <filesystem>

#include "link/number_text.h"
#include "profiles/profile_file.h"
#include "profiles/rampline_logic.h"

namespace haldra::profiles {

namespace {

// A profile file is a few hundred bytes; anything far larger is no profile.
constexpr qint64 kMaxFileBytes = 64 * 1024;

// Text that does not scan as a number is saved as 0 instead of failing the save.
float CellNumber(const std::string& text) {
    return static_cast<float>(link::ScanNumber(text).value_or(0.0));
}

// ModeMatches indexes this directly with the file's mode value, so the entries must keep the order
// of the mode values.
const char* kModeTexts[] = {
    "",
    "Rampline profile cannot be opened. Haldra must be in level mode",
    "Rampline profile cannot be opened. Haldra must be in power mode",
    "Rampline profile cannot be opened. Haldra must be in irradiance mode",
};

}  // namespace

void ProfileFiles::SaveProfileFile() {
    std::optional<std::string> chosen = context().host.AskSaveFileName();
    if (!chosen) {
        return;
    }
    std::string path = *chosen;
    // A name with no extension gets ".txt": "ramp" becomes "ramp.txt", while "ramp.dat" is kept as
    // given.
    if (!std::filesystem::path(path).has_extension()) {
        path += ".txt";
    }
    const RamplineState& s = state();
    ProfileFile profile;
    profile.intensityMode = s.intensityMode;
    profile.cycleCount = CellNumber(Text(id::CycleCount));
    // Only the first stepCount rows are written; rows past it are left out even if they hold text.
    for (int row = 0; row < s.stepCount; ++row) {
        profile.steps.push_back({CellNumber(Text(id::Exposure(row))),
                                 CellNumber(Text(id::Dwell(row))),
                                 CellNumber(Text(id::Intensity(row)))});
    }
    const std::string text = FormatProfileFile(profile);

    // Written beside the old file and renamed over it: a failed or cut-off
    // save leaves the old file whole.
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    // Unbuffered, so that a write cut short (a full disk) shows in the count
    // written; a buffered flush can lose that and still commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        Message("The write file was not opened", "Error", ui::Icon::Error);
        return;
    }
    const QByteArray bytes = QByteArray::fromStdString(text);
    const qint64 count = file.write(bytes);
    // Only a full write counts: a count of -1 or a short count both make the save fail.
    const bool written = count == bytes.size();
    // A short write sets no error; cancelling replaces the reason, so it is
    // taken first.
    QString reason =
        count < 0 ? file.errorString()
                  : QStringLiteral("only %1 of %2 bytes were written").arg(count).arg(bytes.size());
    bool saved = false;
    if (written) {
        // commit moves the written file over the target; the error string is shown only if this
        // fails.
        saved = file.commit();
        reason = file.errorString();
    } else {
        // Drops the partly written file so the target is untouched.
        file.cancelWriting();
    }
    if (!saved) {
        Message("The profile could not be written to " + path + ": " + reason.toStdString() +
                    ". The file was left as it was.",
                "Error", ui::Icon::Error);
    }
}

// True only when the file's mode equals the window's; a mode outside the known range is refused
// with no message.
bool ProfileFiles::ModeMatches(int fileMode) {
    const int windowMode = state().intensityMode;
    if (fileMode == windowMode) {
        return true;
    }
    // The message names the mode the unit must be in to open the file.
    if (fileMode >= IntensityLevel && fileMode <= IntensityIrradiance) {
        Message(kModeTexts[fileMode], "Error", ui::Icon::Error);
    }
    return false;
}

void ProfileFiles::OpenProfileFile() {
    const std::optional<std::string> path = context().host.AskOpenFileName();
    if (!path) {
        Message("Fail to select open file name", "Error", ui::Icon::Error);
        return;
    }
    QFile file(QFile::decodeName(QByteArray::fromStdString(*path)));
    if (!file.open(QIODevice::ReadOnly)) {
        Message("the file is not opened", "Error", ui::Icon::Error);
        return;
    }
    // Asking for one byte past the limit separates a file of exactly kMaxFileBytes, which is
    // accepted, from a larger one, without reading the rest.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    file.close();
    if (bytes.size() > kMaxFileBytes) {
        Message("This is not a Rampline profile file.", "Error", ui::Icon::Error);
        return;
    }
    const auto parsed = ParseProfileFile(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (const auto* error = std::get_if<ProfileFileError>(&parsed)) {
        Message(error->message, "Error", ui::Icon::Error);
        return;
    }
    const ProfileFile& profile = std::get<ProfileFile>(parsed);
    if (!ModeMatches(profile.intensityMode)) {
        return;
    }
    RamplineState& s = state();
    // stepCount takes the file's step count; only that many rows are filled below.
    s.stepCount = static_cast<int>(profile.steps.size());
    // The cycle count is shown truncated to an integer, e.g. 3.0 as "3"; cycles left stays blank
    // until a run starts.
    SetText(id::CycleCount, std::to_string(static_cast<int>(profile.cycleCount)));
    SetText(id::CyclesLeft, "");
    s.cycleValid = true;
    for (int row = 0; row < s.stepCount; ++row) {
        const ProfileFileStep& step = profile.steps[static_cast<std::size_t>(row)];
        s.rowComplete[static_cast<std::size_t>(row)] = true;
        // Each loaded row is marked valid in all three per-cell bit masks, as if its cells had
        // been entered and checked.
        s.exposureValid |= RamplineState::Bit(row);
        s.dwellValid |= RamplineState::Bit(row);
        s.intensityValid |= RamplineState::Bit(row);
        SetText(id::StepNumber(row), std::to_string(row + 1));
        SetText(id::Exposure(row), link::FormatFixed(step.exposure, 1));
        SetText(id::Dwell(row), link::FormatFixed(step.dwell, 1));
        // Level mode shows the whole part only (42.7 gives "42"); power and irradiance show two
        // decimals.
        SetText(id::Intensity(row),
                s.intensityMode == IntensityLevel
                    ? std::to_string(static_cast<long long>(std::trunc(step.intensity)))
                    : link::FormatFixed(step.intensity, 2));
        Enable({id::StepNumber(row), id::Exposure(row), id::Dwell(row), id::Intensity(row)});
    }
    s.settingsOnly = true;
    logic().table.SaveProfile();
    // Save stays disabled after loading.
    Disable(id::Save);
}

}  // namespace haldra::profiles
