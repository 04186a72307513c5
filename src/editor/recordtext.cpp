#include "editor/recordtext.h"

#include "records/charset.h"

#include <QList>

namespace velmaro {

QString textFromRecordBytes(std::string_view bytes) {
    QString text;
    text.reserve(qsizetype(bytes.size()));
    for (char byte : bytes) {
        const char32_t ch = charset::toChar(static_cast<std::uint8_t>(byte));
        text.append(QChar(static_cast<char16_t>(ch))); // every character of the set is in the BMP
    }
    return text;
}

std::optional<std::string> recordBytesFromText(const QString& text, QString* rejected) {
    std::string bytes;
    bytes.reserve(std::size_t(text.size()));
    for (const uint ch : text.toUcs4()) {
        const auto byte = charset::toByte(char32_t(ch));
        if (!byte) {
            if (rejected) {
                *rejected = QString::fromUcs4(reinterpret_cast<const char32_t*>(&ch), 1);
            }
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

} // namespace velmaro
