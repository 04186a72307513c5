// Writes a dot to its standard output after each step. Changes a player file through the write
// route and the save history, again and again, until it is killed: every record is filled with one
// byte value per change; every fifth change also appends a record, and every fourth step undoes the
// newest change instead. Each step opens the file and recovers it first, as the editor does.
//
//   journal_killhelper DATA-FILE HISTORY-DIRECTORY

#include "records/journal.h"
#include "records/recordfile.h"

#include <cstdio>
#include <string>

using namespace velmaro;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: journal_killhelper DATA-FILE HISTORY-DIRECTORY\n");
        return 2;
    }
    const std::string path = argv[1];
    HistoryOptions options{argv[2], 8};
    const RecordKind kind = RecordKind::Player;
    for (unsigned step = 1;; ++step) {
        RecordFile file;
        if (Status s = file.openRecordFile(path); !s) {
            std::fprintf(stderr, "%s\n", s.message().c_str());
            return 1;
        }
        const auto recovered = recover(file, kind, options);
        if (!recovered) {
            std::fprintf(stderr, "%s\n", recovered.error().message().c_str());
            return 1;
        }
        auto journal = Journal::forDataFile(path, options);
        if (!journal) {
            return 1;
        }
        if (step % 4 == 0) {
            const auto newest = (*journal)->entries(1);
            if (newest && !newest->empty() && newest->front().state == EntryState::Complete) {
                const auto undone = undo(file, kind, newest->front().id, false, nullptr, options);
                if (!undone) {
                    std::fprintf(stderr, "%s\n", undone.error().message().c_str());
                    return 1;
                }
            }
            std::fputc('.', stdout);
            std::fflush(stdout);
            continue;
        }
        const auto size = file.size();
        if (!size) {
            return 1;
        }
        const auto count = std::int32_t(wholeRecords(kind, *size) + (step % 5 == 0 ? 1 : 0));
        Change change;
        change.kind = kind;
        change.action = "Import";
        for (std::int32_t n = 0; n < count; ++n) {
            change.writes.push_back(
                {n, std::vector<std::uint8_t>(recordWidth(kind), std::uint8_t(1 + step % 251)),
                 std::nullopt});
        }
        WriteOptions write;
        write.observer = journal->get();
        if (Status s = writeChange(file, change, write); !s) {
            std::fprintf(stderr, "%s\n", s.message().c_str());
            return 1;
        }
        std::fputc('.', stdout);
        std::fflush(stdout);
    }
}
