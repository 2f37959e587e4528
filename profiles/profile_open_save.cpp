#include "profiles/profile_open_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>
#include <cmath>
#include <filesystem>

#include "link/number_text.h"
#include "profiles/profile_text.h"
#include "profiles/rampline_logic.h"

namespace haldra::profiles {

namespace {

// A profile file is a few hundred bytes; anything far larger is no profile.
constexpr qint64 kMaxFileBytes = 64 * 1024;

const char* kModeTexts[] = {
    "",
    "Rampline profile cannot be opened. Haldra must be in level mode",
    "Rampline profile cannot be opened. Haldra must be in power mode",
    "Rampline profile cannot be opened. Haldra must be in irradiance mode",
};

}  // namespace

void ProfileOpenSave::SaveProfileFile() {
    std::optional<std::string> chosen = context().host.AskSaveFileName();
    if (!chosen) {
        return;
    }
    std::string path = *chosen;
    if (!std::filesystem::path(path).has_extension()) {
        path += ".txt";
    }
    const Profile value = logic().table.TableProfile();
    ProfileFile profile;
    profile.intensityMode = value.mode;
    profile.cycleCount = static_cast<float>(value.cycles);
    for (const ProfileStep& step : value.steps) {
        profile.steps.push_back(
            {static_cast<float>(step.exposureTenths / 10.0),
             static_cast<float>(step.dwellTenths / 10.0),
             static_cast<float>(field::IntensityValue(value.mode, step.intensity))});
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
    const bool written = count == bytes.size();
    // A short write sets no error; cancelling replaces the reason, so it is
    // taken first.
    QString reason =
        count < 0 ? file.errorString()
                  : QStringLiteral("only %1 of %2 bytes were written").arg(count).arg(bytes.size());
    bool saved = false;
    if (written) {
        saved = file.commit();
        reason = file.errorString();
    } else {
        file.cancelWriting();
    }
    if (saved) {
        state().profileFile = path;
        state().profileInFile = value;
    }
    if (!saved) {
        Message("The profile could not be written to " + path + ": " + reason.toStdString() +
                    ". The file was left as it was.",
                "Error", ui::Icon::Error);
    }
}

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
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        Message("This is not a Rampline profile file.", "Error", ui::Icon::Error);
        return;
    }
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        Message("the file is not opened", "Error", ui::Icon::Error);
        return;
    }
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
    logic().table.ShowProfile(std::get<Profile>(profile));
    s.profileFile = *path;
    s.profileInFile = std::get<Profile>(profile);
    s.settingsOnly = true;
    logic().table.SaveProfile();
    s.saveReady = false;
    logic().ShowUsableControls();
}

}  // namespace haldra::profiles
