/*
 * Opens a profile text file into the Rampline table, doing nothing while a run is in progress. The
 * file is opened non-blocking and must be a regular file before Qt reads at most kMaxFileBytes
 * from it. The text is parsed with ParseProfileFile, its mode checked against the window's, and
 * its numbers rebuilt into a Profile by ProfileFromNumbers against the unit's maximum output. A
 * good profile is shown in the table, kept with its path in the state, and saved through the table
 * with settingsOnly set.
 */
#include "profiles/profile_open_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "profiles/profile_text.h"

namespace haldra::profiles {

namespace {

// A profile file is a few hundred bytes; anything far larger is no profile.
constexpr qint64 kMaxFileBytes = 64 * 1024;

// ModeMatches indexes this by the file's mode value, so the entries must keep the order of the
// mode values.
const char* kModeTexts[] = {
    "",
    "Rampline profile cannot be opened. Haldra must be in level mode",
    "Rampline profile cannot be opened. Haldra must be in power mode",
    "Rampline profile cannot be opened. Haldra must be in irradiance mode",
};

}  // namespace

bool ProfileOpenSave::ModeMatches(int fileMode) {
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

void ProfileOpenSave::OpenProfileFile() {
    if (state().RunInProgress()) {
        return;
    }
    const std::optional<std::string> path = context().host.AskOpenFileName();
    if (!path) {
        Message("Fail to select open file name", "Error", ui::Icon::Error);
        return;
    }
    // Opened without waiting and looked at once open: a FIFO or a device
    // chosen by mistake is refused at once instead of waited on for ever.
    const int descriptor = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        Message("the file is not opened", "Error", ui::Icon::Error);
        return;
    }
    struct stat info {};
    // A failed fstat or anything but a regular file is refused; the descriptor is closed by hand
    // because no QFile owns it yet.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        Message("This is not a Rampline profile file.", "Error", ui::Icon::Error);
        return;
    }
    QFile file;
    // AutoCloseHandle gives the descriptor to the QFile, so close() below releases it; if this
    // open fails it is still closed by hand.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        Message("the file is not opened", "Error", ui::Icon::Error);
        return;
    }
    // One byte past the limit is asked for, so a file of exactly kMaxFileBytes passes and anything
    // larger is refused.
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
    const ProfileFile& read = std::get<ProfileFile>(parsed);
    if (!ModeMatches(read.intensityMode)) {
        return;
    }
    // Each parsed step is copied into the number form that ProfileFromNumbers checks.
    std::vector<ProfileStepNumbers> steps;
    for (const ProfileFileStep& step : read.steps) {
        steps.push_back({step.exposure, step.dwell, step.intensity});
    }
    const auto profile =
        ProfileFromNumbers(state().intensityMode, steps, read.cycleCount, facts().maxOutput);
    if (const auto* error = std::get_if<ProfileError>(&profile)) {
        Message("This profile cannot be opened. " + error->message, "Error", ui::Icon::Error);
        return;
    }
    RamplineState& s = state();
    table_.ShowProfile(std::get<Profile>(profile));
    // The source path and the profile as read are kept in the state beside the table.
    s.profileFile = *path;
    s.profileInFile = std::get<Profile>(profile);
    s.settingsOnly = true;
    table_.SaveProfile();
    // saveReady is cleared after the table's save, and the controls are then refreshed.
    s.saveReady = false;
    ShowUsableControls();
}

}  // namespace haldra::profiles
