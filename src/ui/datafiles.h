#pragma once

#include "records/datafile.h"

#include <memory>
#include <string>

class QWidget;

namespace velmaro::ui {

// Opens the data file of `kind` at `path` for a window: recovery runs first, and what it put back
// or had to say is told to the user over `parent`. A failure to open is the caller's to tell;
// `recovered` (when given) gets what recovery did.
Result<std::unique_ptr<DataFile>> openDataFile(QWidget* parent, const std::string& path,
                                               RecordKind kind, const DataFile::Options& options,
                                               RecoveryOutcome* recovered = nullptr);

} // namespace velmaro::ui
