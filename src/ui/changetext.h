#pragma once

#include "records/journal.h"

#include <QString>

#include <cstdint>
#include <vector>

// How the windows describe a change of the history to the user.
namespace velmaro::changetext {

// The player's name ("First Last") or the team's long name in a record's bytes.
QString recordName(RecordKind kind, const std::vector<std::uint8_t>& record);

// The shown fields a change altered in one record: "Caps: 3 → 4; First Name: "A" → "B"".
QString describe(RecordKind kind, const HistoryRecord& record);

// Every record of a change, one line each: "Record 12 Ann Smith: Caps: 3 → 4".
QString describe(const HistoryEntry& entry);

} // namespace velmaro::changetext
