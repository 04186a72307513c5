#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

// Record text bytes to what a text box shows, one character per byte.
QString textFromRecordBytes(std::string_view bytes);

// What a text box holds to record text bytes, or nothing when a character has no byte in the
// record character set; `rejected` then names the first such character.
std::optional<std::string> recordBytesFromText(const QString& text, QString* rejected = nullptr);

} // namespace velmaro
