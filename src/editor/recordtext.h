#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// Record texts as the QStrings that the controls hold; the rules are those of
// records/fieldrules.h.
namespace velmaro {

// Record text bytes to what a text box shows, one character per byte.
QString textFromRecordBytes(std::string_view bytes);

// What a text box holds to record text bytes, or nothing when a character can not be stored (see
// recordTextFromUtf8); `rejected` then names the first such character.
std::optional<std::string> recordBytesFromText(const QString& text, QString* rejected = nullptr);

} // namespace velmaro
