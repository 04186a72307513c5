/*
 * Converts between record bytes and QString with UTF-8 as the step between, because the field
 * rules take and give UTF-8 strings.
 */
#include "editor/recordtext.h"

#include "records/fieldrules.h"

namespace velmaro {

QString textFromRecordBytes(std::string_view bytes) {
    const std::string text = utf8FromRecordText(bytes);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<std::string> recordBytesFromText(const QString& text, QString* rejected) {
    const QByteArray utf8 = text.toUtf8();
    TextRefusal refusal;
    auto bytes =
        recordTextFromUtf8(std::string_view(utf8.constData(), std::size_t(utf8.size())), &refusal);
    // Written only on a refusal; otherwise the caller's string keeps its content.
    if (!bytes && rejected) {
        *rejected = QString::fromStdString(refusal.character);
    }
    return bytes;
}

} // namespace velmaro
