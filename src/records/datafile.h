#pragma once

#include "records/journal.h"
#include "records/layout.h"
#include "records/progress.h"
#include "records/recordfile.h"
#include "records/result.h"
#include "records/status.h"
#include "records/writeroute.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One open data file (players.db1 or tmdata.db1) and its save history: the way to open one (which
// puts back a change that a crash cut off before anything else can be done with the file), read
// it, change it (the history is kept by itself), and undo a change of it. A failure's
// Status::kind() says what went wrong (Refused, Conflict with conflicts(), Io, HalfWritten,
// Cancelled, OutOfDate); callers act on that, never on the message.
namespace velmaro {

class DataFile {
public:
    struct Options {
        HistoryOptions history;
        // Whether changes are kept in the history; always in the program (see AppState).
        bool keepHistory = true;
        OpenMode mode = OpenMode::ExistingOnly;
    };

    // Opens the data file of `kind` at `path` and runs recovery; `recovered` (when given) tells
    // what it did. Fails when the file can not be opened, or recovery can not read or write what
    // it must.
    static Result<std::unique_ptr<DataFile>> open(const std::string& path, RecordKind kind,
                                                  const Options& options,
                                                  RecoveryOutcome* recovered = nullptr);

    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    ~DataFile();

    RecordKind kind() const { return kind_; }
    const std::string& path() const { return file_.path(); }
    bool isReadOnly() const { return file_.isReadOnly(); }

    // Reading: the record file's own reads (positions, readRecord, readAt, size).
    RecordFile& reader() { return file_; }
    const RecordFile& reader() const { return file_; }
    Result<std::int64_t> size() const { return file_.size(); }
    // Record `number` as stored (zero bytes past the end of the file).
    Result<std::vector<std::uint8_t>> read(std::int32_t number) const;

    struct ApplyOptions {
        // See WriteOptions::progress.
        ProgressCallback progress;
    };
    // Writes `change` through the write route, kept in the history first. On a Conflict,
    // conflicts() names the records and what they hold now.
    Status apply(const Change& change, const ApplyOptions& options = {});

    // Undoes change `id` of the history (see velmaro::undo); `listedChecksum` is the checksum of
    // the entry as the user was shown it (0: not checked).
    Result<std::uint64_t> undo(std::uint64_t id, std::uint32_t listedChecksum, bool force);

    // The id that the history gave the last change that apply or undo made (0: none, or no
    // history is kept).
    std::uint64_t lastChangeId() const { return lastChangeId_; }

    // The records that the last apply or undo found changed since.
    const std::vector<ChangeConflict>& conflicts() const { return conflicts_; }
    // What the history had to say since the last call: a damaged end it dropped, a change it
    // could not mark finished.
    std::vector<std::string> takeWarnings();

    // The history of this file (for listing its entries).
    Result<std::unique_ptr<Journal>> history() const;

private:
    DataFile(RecordKind kind, Options options);
    // Recovery run again on the open file (another program's change was cut off since it was
    // opened); what it did goes into the warnings.
    Status recoverAgain();

    RecordKind kind_;
    Options options_;
    RecordFile file_;
    // The history's place, found at the first change (a file may be kept open for many).
    std::unique_ptr<Journal> historyPlace_;
    std::vector<ChangeConflict> conflicts_;
    std::vector<std::string> warnings_;
    std::uint64_t lastChangeId_ = 0;
};

} // namespace velmaro
