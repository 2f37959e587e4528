/*
 * Gives the default journal path under XDG_DATA_HOME, or ~/.local/share when that is unset or
 * relative.
 */
#include "journal/journal_path.h"

#include <QDir>

namespace haldra::journal {

QString DefaultJournalPath() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
        dataHome = QDir::homePath() + "/.local/share";
    }
    return dataHome + "/Haldra Control Panel/journal.sqlite";
}

}  // namespace haldra::journal
