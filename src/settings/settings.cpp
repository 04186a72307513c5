#include "settings/settings.h"

#include "records/records.h"

namespace velmaro::settings {

Status readDirectory(RecordFile& file, const std::string& settingsPath, std::string& directory) {
    directory.clear();
    if (Status status = file.closeAllFiles(); !status) {
        return status;
    }
    if (Status status = file.openRecordFile(settingsPath, OpenMode::CreateIfMissing); !status) {
        return status;
    }
    SettingsRecord::Raw raw{};
    Status status = Status::success();
    if (const auto position = RecordFile::recordPosition(RecordKind::Settings, 0)) {
        status = file.seekPosition(*position);
        if (status) {
            status = file.readRecord(RecordKind::Settings, raw);
        }
    }
    Status closed = file.closeAllFiles();
    if (!status) {
        return status;
    }
    directory = textOf(SettingsRecord::fromBytes(raw).directory);
    return closed;
}

Status writeDirectory(RecordFile& file, const std::string& settingsPath,
                      std::string_view directory) {
    if (Status status = file.openRecordFile(settingsPath, OpenMode::CreateIfMissing); !status) {
        return status;
    }
    SettingsRecord record{};
    setText(record.directory, directory);
    if (Status status = file.seekPosition(1); !status) {
        return status;
    }
    return file.writeRecord(RecordKind::Settings, record.toBytes());
}

std::string_view dataFileName(std::string_view editMode) {
    if (editMode == "player") {
        return "players.db1";
    }
    if (editMode == "team") {
        return "tmdata.db1";
    }
    return {};
}

std::optional<std::string> dataPathFor(std::string_view directory, std::string_view editMode) {
    const std::string_view name = dataFileName(editMode);
    if (name.empty()) {
        return std::nullopt;
    }
    return std::string(directory) + std::string(name);
}

} // namespace velmaro::settings
