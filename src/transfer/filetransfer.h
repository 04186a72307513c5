#pragma once

#include "exchange/transfer.h"
#include "records/layout.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace velmaro {

struct AppState;
class DataFile;
struct TransferImport;
namespace exchange {
struct ImportPlan;
}

enum class TransferDirection { Export, Import };

// The file an export writes or an import reads, and for an export how it is written.
struct TransferFile {
    QString path;
    exchange::Format format = exchange::Format::Csv;
    // For a spreadsheet: a byte-order mark, the list separator, texts kept (see
    // chooseTransferFile).
    bool byteOrderMark = false;
};

// Asks the user for the file of an export or an import; nothing when the user cancels.
using TransferFileChooser = std::function<std::optional<TransferFile>(
    QWidget* parent, TransferDirection direction, RecordKind kind)>;

// The file dialogs: an export is saved as CSV, CSV with a byte-order mark (for Excel) or JSON, as
// the chosen filter says; an import opens a CSV.
std::optional<TransferFile> chooseTransferFile(QWidget* parent, TransferDirection direction,
                                               RecordKind kind);

// Export and import of a data file from the main window, with the code velmaro-cli runs: the
// same CSV and JSON, the same checks, one change in the history through the write route. The
// data file is opened in the program's one record file for the time of the command and closed
// again, so it may run only while no editor is open. The work runs on a thread of its own
// (ui/task.h): the command returns at once, and says what it did when it is done.
class FileTransfer {
public:
    FileTransfer(AppState& state, QWidget* parent);

    // Tests choose the file without a dialog.
    void setFileChooser(TransferFileChooser chooser) { chooser_ = std::move(chooser); }
    // How long a command runs before it shows its progress (half a second unless a test changes
    // it).
    void setProgressDelay(int milliseconds) { progressDelayMs_ = milliseconds; }

    // Asks for a file and writes into it every whole record of the data file of `kind` in
    // `directory` (the file system's bytes of the path box's directory, joined with the file
    // name as the editors join it).
    void exportRecords(RecordKind kind, const std::string& directory);

    // Asks for a CSV file, checks every row of it against the data file of `kind` in
    // `directory`, and writes the records that differ as one change of the history; writes
    // nothing when any cell is refused or the user cancels, and says what it did.
    void importRecords(RecordKind kind, const std::string& directory);

private:
    // Opens the data file and puts back a change that was cut off; null (the user told why) when
    // that fails.
    std::unique_ptr<DataFile> openDataFile(RecordKind kind, const std::string& path);
    std::optional<std::string> dataPath(RecordKind kind, const std::string& directory);
    // The steps of an import after the files are open, each on a task's thread; the next step
    // starts from the one before when it is done.
    void checkImport(std::shared_ptr<TransferImport> job);
    void writeImport(std::shared_ptr<TransferImport> job, exchange::ImportPlan plan);

    AppState& state_;
    QWidget* parent_;
    TransferFileChooser chooser_;
    int progressDelayMs_ = 500;
};

} // namespace velmaro
