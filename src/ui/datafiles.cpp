/*
 * Opens a data file through DataFile::open and shows the user, in message boxes, what recovery
 * reported on the way, its warnings first.
 */
#include "ui/datafiles.h"

#include "ui/messages.h"

#include <QString>

namespace velmaro::ui {

Result<std::unique_ptr<DataFile>> openDataFile(QWidget* parent, const std::string& path,
                                               RecordKind kind, const DataFile::Options& options,
                                               RecoveryOutcome* recovered) {
    RecoveryOutcome outcome;
    Result<std::unique_ptr<DataFile>> opened = DataFile::open(path, kind, options, &outcome);
    // A failed open returns before any box is shown and leaves recovered as it was.
    if (!opened) {
        return opened;
    }
    for (const std::string& warning : outcome.warnings) {
        messages::warning(parent, QString::fromStdString(warning));
    }
    if (!outcome.message.empty()) {
        messages::information(parent, QString::fromStdString(outcome.message));
    }
    // Moved last, since the boxes above still read its texts.
    if (recovered) {
        *recovered = std::move(outcome);
    }
    return opened;
}

} // namespace velmaro::ui
