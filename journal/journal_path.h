// Where the journal is kept unless a setting or --journal names a file.
#pragma once

#include <QString>

namespace haldra::journal {

// $XDG_DATA_HOME/Haldra Control Panel/journal.sqlite (~/.local/share/… when
// XDG_DATA_HOME is not set).
QString DefaultJournalPath();

}  // namespace haldra::journal
