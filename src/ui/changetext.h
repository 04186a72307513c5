#pragma once

#include "records/journal.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// How the windows describe a change of the history to the user.
namespace velmaro::changetext {

// The player's name ("First Last") or the team's long name in a record's bytes.
QString recordName(RecordKind kind, const std::vector<std::uint8_t>& record);

// The shown fields a change altered in one record: "Caps: 3 → 4; First Name: "A" → "B"".
QString describe(RecordKind kind, const HistoryRecord& record);

// Every record of a change, one line each: "Record 12 Ann Smith: Caps: 3 → 4".
QString describe(const HistoryEntry& entry);

// The question before a change overwrites what another program wrote: record `number` of the file
// at `path` holds `stored` now, not the `shown` bytes it was shown from; the lines name each of
// `fields` that differs ("First Name: "Ann" is now "Anna"").
QString overwriteQuestion(std::int32_t number, const std::string& path,
                          std::span<const FieldSpec> fields, const std::vector<std::uint8_t>& shown,
                          const std::vector<std::uint8_t>& stored);

} // namespace velmaro::changetext
