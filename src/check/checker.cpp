/*
 * Runs the rules over the team and player files and can judge a single record again afterwards.
 * checkFiles reads the teams first, because the club rule for players needs the finished table of
 * team names, then the players, and last the ids and ages, which depend on the whole player file.
 * The record passes go through inOrder: workers make batches of findings in parallel, while the
 * calling thread hands them to the sink in file order and adds up counts and progress. Rules that
 * compare records are settled after the pass that gathers their data, so their findings come later
 * and start again at low record numbers. What was gathered ends up in CheckContext::Facts, which
 * checkRecord reads but does not change.
 */
#include "check/checker.h"

#include "check/dates.h"
#include "check/evaluate.h"
#include "check/lookup.h"
#include "records/fieldrules.h"
#include "records/layout.h"
#include "records/numbers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace velmaro::check {

using namespace detail;

namespace {

// These bits are the low end of a packed key and the id lies above them, which is why rising
// shifts by this count to get the id back. The asserts below keep a record number from spilling
// into the id.
constexpr int kPlayerRecordBits = 24; // record numbers of players.db1 fit 24 bits
constexpr int kTeamRecordBits = 22;   // and those of tmdata.db1 22
static_assert(largestRecordNumber(RecordKind::Player) < (1 << kPlayerRecordBits));
static_assert(largestRecordNumber(RecordKind::Team) < (1 << kTeamRecordBits));
static_assert(kRuleCount <= 32, "RecordsWithFindings keeps the rules of a record in 32 bits");

// The most division names the division rule keeps.
constexpr std::size_t kDivisionLimit = std::size_t(1) << 20;

// Records of one piece read: about 256 KiB of them, so that they are still in the processor's
// cache when they are looked at after the read. A batch is four pieces.
std::int64_t blockRecords(RecordKind kind) {
    // eachPiece steps by this number, so it must not be 0; the max keeps it at one record even if
    // a record were wider than 256 KiB.
    return std::max<std::int64_t>(1, (std::int64_t(1) << 18) / std::int64_t(recordWidth(kind)));
}

// What the deliveries of one check have in common: the counts and the progress.
struct Delivery {
    FindingSink& sink;
    CheckSummary& summary;
    const ProgressCallback& progress;
    // Grows over the team pass and the player pass together. Batches of the comparing rules leave
    // recordsRead alone, so progress is then called again with an unchanged number.
    std::int64_t read = 0;
    std::int64_t total = 0;
    // Set by deliver, which still returns success: a cancelled check is not a failed one, and
    // callers have to look at this flag as well as at the status.
    bool cancelled = false;

    // Counts a batch's findings, on the thread that made it.
    static void count(FindingBatch& batch) {
        // No lock is needed, as the batch still belongs to the thread that made it. The delivering
        // thread then adds one number per rule instead of walking through the findings.
        for (const Finding& f : batch.findings) {
            ++batch.counts[std::size_t(f.rule->id)];
        }
    }

    // Must run on one thread only, since the summary and the progress are changed without a lock.
    // inOrder and the loop over pending team findings both call it from the thread of checkFiles.
    Status deliver(FindingBatch& batch) {
        for (const Rule& r : rules()) {
            const std::int64_t n = batch.counts[std::size_t(r.id)];
            summary.counts[std::size_t(r.id)] += n;
            (r.severity == Severity::Error ? summary.errors : summary.warnings) += n;
        }
        // The sink may take the findings out of the batch, as CollectFindings does, so the counts
        // are made before this call. A batch the sink fails on is already in the summary, but not
        // in the progress.
        Status delivered = sink.deliver(batch);
        if (!delivered) {
            return delivered;
        }
        read += batch.recordsRead;
        if (progress && !progress(read, total)) {
            cancelled = true;
        }
        return Status::success();
    }
};

// Makes batches 0..count-1 with `make` on `threads` threads (each on a worker numbered below
// `threads`), has the sink prepare each on its worker, and delivers them in order on this
// thread. At most a few batches per thread wait to be delivered.
Status inOrder(std::size_t count, unsigned threads, RecordKind kind,
               const std::function<Status(std::size_t index, unsigned worker, FindingBatch&)>& make,
               Delivery& delivery) {
    if (count == 0) {
        return Status::success();
    }
    // There are never more workers than batches: 8 threads and 3 batches give 3 workers and a
    // window of 12. Worker numbers stay below the caller's thread count, by which it sized its
    // per-worker buffers.
    threads = unsigned(std::max<std::size_t>(1, std::min<std::size_t>(threads, count)));
    // Room for the workers to run ahead of a delivery that waits for its turn: a few batches
    // each, and no more than kBudget bytes of them waiting (a batch may hold a finding for every
    // record of it), but the batch that is waited for can always be made.
    const std::size_t window = std::size_t(threads) * 4;
    // The limit is checked when a batch is taken, and batches still being made are not in the sum,
    // so the bytes waiting can go somewhat above it.
    constexpr std::size_t kBudget = std::size_t(16) << 20;
    // One place of a ring: batch i lies in slot i % window. A worker fills it and the delivering
    // thread empties it, both under the mutex.
    struct Slot {
        bool ready = false;
        FindingBatch batch;
        Status status = Status::success();
        // The size as measured when the batch was stored, kept so that exactly the same amount is
        // taken off the waiting sum later.
        std::size_t bytes = 0;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable made;
    // The workers sleep on this one until there is room for another batch, while the delivering
    // thread sleeps on the other until its batch is made.
    std::condition_variable room;
    // The next batch to hand to a worker. This and the variables down to the spare texts are
    // shared and are touched only with the mutex held once the workers run.
    std::size_t next = 0;
    // How many batches have left their slots. It is raised before the sink has seen the batch, so
    // the slot can be filled again while the sink is at work.
    std::size_t delivered = 0;
    std::size_t awaited = 0; // the batch this thread waits for
    std::size_t waiting = 0; // bytes of batches made and not yet delivered
    bool stop = false;
    // Texts of delivered batches, kept for the next batches (so that the memory of a text made
    // on one thread and let go of on this one is used again, not left to the allocator).
    std::vector<std::string> spareTexts;
    // Call with the mutex held. With 4 threads the window is 16: after 3 batches have left their
    // slots, batches up to 18 may be taken. That bound also keeps two live batches from sharing a
    // slot.
    const auto mayTake = [&] {
        return next < delivered + window && (waiting < kBudget || next == delivered);
    };

    const auto work = [&](unsigned worker) {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex);
                // The reasons to end are part of the condition, so that a worker with nothing left
                // to take wakes up and returns instead of waiting for room.
                room.wait(lock, [&] { return stop || next >= count || mayTake(); });
                if (stop || next >= count) {
                    return;
                }
                index = next++;
                // A delivery wakes a single worker, but may have freed enough bytes for several.
                // Each worker that takes a batch therefore passes the wake-up on while there is
                // still room.
                if (next < count && mayTake()) {
                    room.notify_one(); // another worker may take one too
                }
            }
            FindingBatch batch;
            batch.kind = kind;
            {
                std::lock_guard lock(mutex);
                if (!spareTexts.empty()) {
                    // The string was cleared before it was put aside but keeps its capacity, so
                    // the batch starts out empty with memory to write into.
                    batch.text = std::move(spareTexts.back());
                    spareTexts.pop_back();
                }
            }
            // Runs without the lock, so several batches are made at once and may finish in any
            // order. A failure goes into the slot like a result and waits its turn, so the batches
            // before it are still delivered.
            Status status = make(index, worker, batch);
            if (status) {
                Delivery::count(batch);
                // Called from several workers at once and not in file order, unlike deliver. A
                // sink has to keep this step free of state that depends on the order of batches.
                delivery.sink.prepare(batch);
            }
            // Capacities rather than sizes, because they are what the batch really holds. Memory
            // that a Finding holds outside itself is not counted.
            const std::size_t bytes =
                batch.text.capacity() + batch.findings.capacity() * sizeof(Finding);
            std::lock_guard lock(mutex);
            // The slot is free here: the index was below delivered + window when it was taken, so
            // the batch that used this slot before has been moved out.
            slots[index % window] = Slot{true, std::move(batch), std::move(status), bytes};
            waiting += bytes;
            // Other batches need no signal, as the delivering thread finds them ready when it gets
            // to them. The awaited number is set under the same mutex before the wait, so either
            // this test sees it or the wait sees the slot ready.
            if (index == awaited) {
                made.notify_one();
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w) {
        workers.emplace_back(work, w);
    }
    Status outcome = Status::success();
    for (std::size_t d = 0; d < count; ++d) {
        Slot slot;
        {
            std::unique_lock lock(mutex);
            awaited = d;
            made.wait(lock, [&] { return slots[d % window].ready; });
            // Moved out under the lock so that the sink can work without it, while the workers go
            // on storing their batches.
            slot = std::move(slots[d % window]);
            // Moving a slot leaves its flag true. If it stayed so, batch d + window, which uses
            // the same slot, would look ready before it was made.
            slots[d % window].ready = false;
            delivered = d + 1;
            waiting -= slot.bytes;
        }
        room.notify_one();
        // Ends at the first failure in file order, whichever worker failed first in time. Batches
        // made beyond it are dropped undelivered.
        if (!slot.status) {
            outcome = slot.status;
            break;
        }
        if (Status status = delivery.deliver(slot.batch); !status) {
            outcome = status;
            break;
        }
        // A text that grew beyond 2 MiB is let go rather than kept, and at most one spare per
        // thread is held, so one batch rich in findings does not tie up memory for the rest of the
        // pass.
        if (slot.batch.text.capacity() <= (std::size_t(2) << 20)) {
            slot.batch.text.clear();
            std::lock_guard lock(mutex);
            if (spareTexts.size() < threads) {
                spareTexts.push_back(std::move(slot.batch.text));
            }
        }
        // The outcome stays a success here; the caller sees the end from the cancelled flag of the
        // delivery.
        if (delivery.cancelled) {
            break;
        }
    }
    {
        // Set under the mutex, so that a worker which has just tested its condition and is about
        // to sleep can not miss the wake-up that follows.
        std::lock_guard lock(mutex);
        stop = true;
    }
    room.notify_all();
    // The workers use the slots, the mutex and the caller's lambda by reference, so they all have
    // to end before this returns, after a failure or a cancel too. A worker in the middle of a
    // batch finishes it first.
    for (std::thread& worker : workers) {
        worker.join();
    }
    return outcome;
}

// Reads records [first, first + count) of `source` into `buffer`.
Status readBlock(const exchange::RecordSource& source, RecordKind kind, std::int64_t first,
                 std::int64_t count, std::vector<std::uint8_t>& buffer) {
    const std::size_t bytes = std::size_t(count) * recordWidth(kind);
    buffer.resize(bytes);
    // Workers call this at the same time on one source, each with its own buffer.
    const Result<std::size_t> got = source.readAt(recordOffset(kind, first), buffer.data(), bytes);
    if (!got) {
        return got.error();
    }
    // The record count was taken from the file's size at the start, so fewer bytes mean that the
    // file has changed since. The rest of the buffer would be no record data, hence a failure
    // instead of a shorter piece.
    if (*got < bytes) {
        return Status::failure("Could not read " + source.path() +
                               ": the file became shorter while it was checked");
    }
    return Status::success();
}

// Records of one job: four pieces.
std::int64_t jobRecords(RecordKind kind) {
    return blockRecords(kind) * 4;
}

// Reads job `index` of the `count` records of `source` a piece at a time into `buffer`, and hands
// each piece to `look` (its first record, how many, their bytes) while it is still in the
// processor's cache.
template <class Look>
Status eachPiece(const exchange::RecordSource& source, RecordKind kind, std::size_t index,
                 std::int64_t count, std::vector<std::uint8_t>& buffer, FindingBatch& batch,
                 Look look) {
    const std::int64_t per = blockRecords(kind);
    // With 1000 records a piece, and so 4000 a job, job 2 of 9500 records covers 8000 to 9499: a
    // piece of 1000, then one of 500.
    const std::int64_t end = std::min((std::int64_t(index) + 1) * jobRecords(kind), count);
    for (std::int64_t first = std::int64_t(index) * jobRecords(kind); first < end; first += per) {
        const std::int64_t n = std::min(per, end - first);
        if (Status read = readBlock(source, kind, first, n, buffer); !read) {
            return read;
        }
        batch.recordsRead += n;
        // The bytes are valid only during this call, since the next piece is read into the same
        // buffer.
        look(first, n, buffer.data());
    }
    return Status::success();
}

unsigned threadsFor(const CheckOptions& options) {
    if (options.threads != 0) {
        return options.threads;
    }
    // hardware_concurrency may return 0 when the number is not known, and the clamp turns that
    // into 1. A number given in the options is taken as it is, without the limit of 16.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

// A team record's nation as text, read from the file (empty when it can not be read).
std::string nationOf(const exchange::RecordSource* teams, std::int32_t number) {
    // A missing file or a negative number gives an empty text, not an error: the nation only adds
    // detail to a finding that is made anyway.
    if (!teams || number < 0) {
        return {};
    }
    const FieldSpec& nation = *teamSpecs().nation;
    // A whole record of NULs, of which only the nation's bytes are filled in, because fieldText
    // looks for the field at its offset in a full record.
    std::vector<std::uint8_t> record(TeamRecord::width, 0);
    const Result<std::size_t> got =
        teams->readAt(recordOffset(RecordKind::Team, number) + nation.offset,
                      record.data() + nation.offset, nation.width);
    if (!got || *got < nation.width) {
        return {};
    }
    return fieldText(nation, record);
}

// Whether the numbers of the packed keys (in the order of their records) rise from each record
// to the next, so that no two are alike.
bool rising(const std::vector<std::uint64_t>& keys, int recordBits) {
    // Ids 5, 7, 9 pass; 5, 7, 7 do not, and neither do 5, 9, 7, although those all differ. False
    // therefore means only that a sort is needed to find out. No key or a single key passes.
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if ((keys[i] >> recordBits) <= (keys[i - 1] >> recordBits)) {
            return false;
        }
    }
    return true;
}

// The season: the most common birth year + age. With two-digit years among them, the most common
// last two digits, in the century of the whole years that end so (else the one nearest 2000).
std::optional<int> mostCommonSum(const std::vector<std::int64_t>& whole,
                                 const std::array<std::int64_t, 100>& byLastDigits,
                                 bool twoDigitYears) {
    // whole[y] counts the players whose birth year + age is y. On a tie max_element gives the
    // first, so the earlier year wins; an empty table or one of zeros gives no season.
    if (!twoDigitYears) {
        const auto best = std::max_element(whole.begin(), whole.end());
        if (best == whole.end() || *best == 0) {
            return std::nullopt;
        }
        return int(best - whole.begin());
    }
    // These counts hold the whole years by their last two digits too. A player born in 85 and aged
    // 16 counts under (85 + 16) % 100 = 1.
    const auto digits = std::size_t(std::max_element(byLastDigits.begin(), byLastDigits.end()) -
                                    byLastDigits.begin());
    std::optional<std::size_t> best;
    // Goes through the years with those digits, for 1 that is 1, 101, ... 2001, and takes the one
    // most players with whole years point to, the earlier on a tie.
    for (std::size_t y = digits; y < whole.size(); y += 100) {
        if (whole[y] > 0 && (!best || whole[y] > whole[*best])) {
            best = y;
        }
    }
    // Without a whole year to go by, digits from 50 up fall in the 1900s and the others in the
    // 2000s: 97 gives 1997 and 1 gives 2001.
    return best ? int(*best) : int(digits) + (digits >= 50 ? 1900 : 2000);
}

} // namespace

// What one check learned of the whole files. checkFiles fills it and then hands it to a
// CheckContext; the members that need keepForRecords or a certain rule stay empty otherwise, and
// checkRecord skips the rules that rest on them.
struct CheckContext::Facts {
    RuleSet rules;
    std::int64_t players = 0;
    std::int64_t teams = 0;
    // Empty when the age rule was not run or no birth year could be counted; the age rule then
    // finds nothing.
    std::optional<int> season;
    // The teams' long names (for the clubs, the duplicates and the parents of B teams).
    std::unique_ptr<TextTable> teamNames;
    // The teams of each long name more than one team holds, by the name's hash.
    std::vector<std::pair<std::uint64_t, std::int32_t>> sharedNames;
    // Indexed by record number, with an entry for each team and not just for B teams, since a
    // parent may be any team.
    std::vector<std::uint64_t> teamNations; // the hash of each team's nation
    SortedKeys teamIds;                     // with keepForRecords
    SortedKeys playerIds;                   // with keepForRecords
    TextCounts divisions{kDivisionLimit};
    // The division names held by at least kManyTeams teams, against which a name held by one team
    // is compared.
    NearTexts manyTeamsDivisions;
    // Stays false when the rule was not run or there were too many names, so that checkRecord does
    // not judge by incomplete counts.
    bool divisionsKnown = false;

    // The lowest team other than `number` with the long name of hash `hash`, or -1.
    std::int32_t otherWithName(std::uint64_t hash, std::int32_t number) const {
        // For a name held by teams 4, 9 and 12 this gives 4 for team 9, and 9 for team 4. A name
        // that only the team itself holds gives -1.
        const std::optional<TextTable::Found> found = teamNames->find(hash);
        if (!found) {
            return -1;
        }
        if (std::int32_t(found->first) != number) {
            return std::int32_t(found->first);
        }
        // sharedNames has to be sorted by hash and then by team. Record numbers start at 0, so the
        // pair (hash, 0) leads to the first team of this name.
        for (auto it = std::lower_bound(sharedNames.begin(), sharedNames.end(),
                                        std::pair<std::uint64_t, std::int32_t>(hash, 0));
             it != sharedNames.end() && it->first == hash; ++it) {
            if (it->second != number) {
                return it->second;
            }
        }
        return -1;
    }

    // The teams of the long name of hash `hash`: the lowest, and the others when it is shared.
    template <class Each> void eachWithName(std::uint64_t hash, Each each) const {
        const std::optional<TextTable::Found> found = teamNames->find(hash);
        if (!found) {
            return;
        }
        // A name with one holder is not in sharedNames, so the table itself has to give that team.
        if (!found->shared) {
            each(std::int32_t(found->first));
            return;
        }
        for (auto it = std::lower_bound(sharedNames.begin(), sharedNames.end(),
                                        std::pair<std::uint64_t, std::int32_t>(hash, 0));
             it != sharedNames.end() && it->first == hash; ++it) {
            each(it->second);
        }
    }

    // Whether B team `number`, whose parent's name has the hash `parentHash` (0: its name does
    // not end in " B") and whose nation the hash `nation`, has a parent: none, or only in other
    // nations (the lowest of them is given).
    enum class Parent { Fine, Missing, Elsewhere };
    Parent parentFor(std::uint64_t parentHash, std::uint64_t nation, std::int32_t number,
                     std::int32_t* elsewhere) const {
        // On Missing, here and below, *elsewhere keeps the value the caller gave it.
        if (parentHash == 0 || !teamNames->find(parentHash)) {
            return Parent::Missing;
        }
        bool same = false;
        std::int32_t lowest = -1;
        eachWithName(parentHash, [&](std::int32_t parent) {
            // A team is not its own parent. This matters for an edited record: the table still
            // holds the team under its old name, so renaming "X" to "X B" would otherwise make it
            // its own parent.
            if (parent == number) {
                return;
            }
            // Needs teamNations to be filled. If teams 3 and 8 hold the parent's name and only 8
            // is of this nation, the answer is Fine, and *elsewhere is 3, which callers use only
            // for Elsewhere.
            same = same || teamNations[std::size_t(parent)] == nation;
            lowest = lowest < 0 ? parent : std::min(lowest, parent);
        });
        if (lowest < 0) {
            return Parent::Missing;
        }
        *elsewhere = lowest;
        return same ? Parent::Fine : Parent::Elsewhere;
    }
};

CheckContext::CheckContext(std::unique_ptr<Facts> facts) : facts_(std::move(facts)) {}
// Defined here and not in the header, because destroying the unique_ptr needs the complete type of
// Facts.
CheckContext::~CheckContext() = default;

std::optional<int> CheckContext::season() const {
    return facts_->season;
}

RuleSet CheckContext::rules() const {
    return facts_->rules;
}

// Findings of one record that follow each other share a row. A record that comes back later gets a
// second row, which rows() merges, so delivering stays a plain append.
Status RecordsWithFindings::deliver(FindingBatch& batch) {
    std::vector<Row>& rows = batch.kind == RecordKind::Player ? players_ : teams_;
    bool& sorted = batch.kind == RecordKind::Player ? playersSorted_ : teamsSorted_;
    const std::span<const FieldSpec> fields = fieldsOf(batch.kind);
    for (const Finding& f : batch.findings) {
        if (rows.empty() || rows.back().record != f.record) {
            // Records 1, 2, 5 keep the flag; a later batch that starts again at 2 clears it for
            // good, until rows() has sorted.
            sorted = sorted && (rows.empty() || rows.back().record < f.record);
            rows.push_back({f.record, 0, 0});
        }
        rows.back().rules |= std::uint32_t(1) << unsigned(f.rule->id);
        // The difference of the pointers is the field's index, which holds only if the finding
        // points into the very array that fieldsOf gives for this kind.
        rows.back().fields |= exchange::FieldMask(1) << std::size_t(f.field - fields.data());
    }
    return Status::success();
}

// Sorts only on the first call after rows came out of order. The reference is to the member
// itself, so a later deliver changes what it shows.
const std::vector<RecordsWithFindings::Row>& RecordsWithFindings::rows(RecordKind kind) {
    std::vector<Row>& rows = kind == RecordKind::Player ? players_ : teams_;
    bool& sorted = kind == RecordKind::Player ? playersSorted_ : teamsSorted_;
    if (!sorted) {
        // The rules that compare records came after the others: one row a record again.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return a.record < b.record; });
        // Packs the rows in place: 2, 2, 5 become 2, 5, with the masks of both rows of 2 joined.
        // The write position is never ahead of the row being read, so no row is overwritten before
        // its turn.
        std::size_t kept = 0;
        for (const Row& row : rows) {
            if (kept != 0 && rows[kept - 1].record == row.record) {
                rows[kept - 1].rules |= row.rules;
                rows[kept - 1].fields |= row.fields;
            } else {
                rows[kept++] = row;
            }
        }
        rows.resize(kept);
        sorted = true;
    }
    return rows;
}

// Takes the findings out of the batch, leaving emptied ones behind. The counts of the summary do
// not suffer, as they were made before delivery.
Status CollectFindings::deliver(FindingBatch& batch) {
    for (Finding& f : batch.findings) {
        findings.push_back(std::move(f));
    }
    return Status::success();
}

namespace {

// What the team pass gathers of each team for the rules that compare teams.
struct TeamGathering {
    bool names = false;     // the long names (clubs, duplicates, parents)
    bool ids = false;       // the team ids
    bool parents = false;   // B teams and the teams' nations
    bool divisions = false; // the divisions
    // Indexed by record number and sized before the pass, so that workers write to separate
    // elements and need no lock.
    std::vector<std::uint64_t> idKeys;
    // The B teams of each worker, with the hash of their parent's name.
    std::vector<std::vector<std::pair<std::int32_t, std::uint64_t>>> bTeams;
    // One table per worker, joined after the pass, as all workers count the same names.
    std::vector<TextCounts> divisionCounts;
};

// A finding of a rule that compares teams, before its record is read again for its values.
struct PendingTeam {
    std::int32_t record;
    RuleId rule;
    std::uint8_t field; // 0 or 1: which of the rule's fields (currdiv, lastdiv)
    std::int32_t other; // another team, a parent, or an index of manyTeams
};

} // namespace

Result<CheckOutcome> checkFiles(const exchange::RecordSource* players,
                                const exchange::RecordSource* teams, const CheckOptions& options,
                                FindingSink& sink) {
    const RuleSet rules = options.rules;
    const RuleSet playerRules = rules.onlyOf(RecordKind::Player);
    const RuleSet teamRules = rules.onlyOf(RecordKind::Team);
    const bool checkPlayers = !playerRules.empty();
    const bool checkTeams = !teamRules.empty();
    // The club rule belongs to the players but needs the team names. If it is the only reason, the
    // team pass still runs, with an empty set of team rules, just to gather names.
    const bool needTeams = checkTeams || playerRules.has(RuleId::ClubWithoutTeam);
    if ((checkPlayers && !players) || (needTeams && !teams)) {
        return Status::failure(FailureKind::Refused,
                               std::string("The check needs ") +
                                   ((checkPlayers && !players) ? "players.db1" : "tmdata.db1") +
                                   " for the rules it was asked to run");
    }
    const unsigned threads = threadsFor(options);
    auto facts = std::make_unique<CheckContext::Facts>();
    facts->rules = rules;
    CheckOutcome outcome;
    CheckSummary& summary = outcome.summary;
    summary.checkedPlayers = checkPlayers;
    summary.checkedTeams = checkTeams;

    std::int64_t teamCount = 0;
    std::int64_t playerCount = 0;
    if (needTeams) {
        const Result<std::int64_t> size = teams->size();
        if (!size) {
            return size.error();
        }
        teamCount = wholeRecords(RecordKind::Team, *size);
    }
    if (checkPlayers) {
        const Result<std::int64_t> size = players->size();
        if (!size) {
            return size.error();
        }
        playerCount = wholeRecords(RecordKind::Player, *size);
    }
    facts->teams = teamCount;
    facts->players = playerCount;
    // Teams that are read only for their names are not reported as checked, though the progress
    // total below does include them.
    summary.teams = checkTeams ? teamCount : 0;
    summary.players = playerCount;
    Delivery delivery{sink, summary, options.progress, 0,
                      (needTeams ? teamCount : 0) + playerCount};
    // Moves the facts and the outcome away, so it can be used only once, as the last step. A
    // cancelled check also ends here, with a success whose summary says that it was cancelled.
    const auto finish = [&](Status status) -> Result<CheckOutcome> {
        if (!status) {
            return status;
        }
        summary.cancelled = delivery.cancelled;
        outcome.context = std::shared_ptr<const CheckContext>(new CheckContext(std::move(facts)));
        return std::move(outcome);
    };

    // The teams: their own rules, and what the other rules need of them.
    if (needTeams) {
        TeamGathering g;
        g.names =
            playerRules.has(RuleId::ClubWithoutTeam) || teamRules.has(RuleId::DuplicateTeamName) ||
            teamRules.has(RuleId::BTeamWithoutParent) || teamRules.has(RuleId::BTeamOtherNation);
        g.ids = teamRules.has(RuleId::DuplicateTeamId);
        g.parents =
            teamRules.has(RuleId::BTeamWithoutParent) || teamRules.has(RuleId::BTeamOtherNation);
        g.divisions = teamRules.has(RuleId::DivisionTypo);
        const auto count = std::size_t(teamCount);
        // Made even when no rule needs the names, because build is called on it after the pass in
        // any case.
        facts->teamNames = std::make_unique<TextTable>(threads);
        if (g.names) {
            facts->teamNames->reserve(count);
        }
        if (g.parents) {
            facts->teamNations.assign(count, 0);
        }
        if (g.ids) {
            g.idKeys.assign(count, 0);
        }
        g.bTeams.resize(threads);
        g.divisionCounts.assign(g.divisions ? threads : 0, TextCounts(kDivisionLimit));
        const TeamSpecs& s = teamSpecs();
        std::vector<std::vector<std::uint8_t>> buffers(threads);
        const std::int64_t perJob = jobRecords(RecordKind::Team);
        // Rounded up so that a last, partly filled job counts: 9500 teams at 4000 a job give 13499
        // / 4000 = 3.
        const auto blocks = std::size_t((teamCount + perJob - 1) / perJob);
        Status passed = inOrder(
            blocks, threads, RecordKind::Team,
            [&](std::size_t index, unsigned worker, FindingBatch& batch) {
                return eachPiece(
                    *teams, RecordKind::Team, index, teamCount, buffers[worker], batch,
                    [&](std::int64_t first, std::int64_t n, const std::uint8_t* data) {
                        for (std::int64_t i = 0; i < n; ++i) {
                            const std::uint8_t* r = data + std::size_t(i) * TeamRecord::width;
                            const auto number = std::int32_t(first + i);
                            const auto at = std::size_t(number);
                            checkTeam(number, r, teamRules, batch.findings);
                            if (g.names) {
                                // A name with hash 0 stays out of the table, and checkRecord
                                // leaves it out as well, so teams with such names are not reported
                                // as duplicates of each other.
                                if (const std::uint64_t name = keyOf(r, *s.longName).hash;
                                    name != 0) {
                                    facts->teamNames->add(worker, name, std::uint32_t(number));
                                }
                            }
                            if (g.parents) {
                                facts->teamNations[at] = keyOf(r, *s.nation).hash;
                                // Only noted here. The parent may stand later in the file or be in
                                // another worker's hands, so it is looked up when the table is
                                // complete.
                                if (const BTeamKey key = bTeamKey(r); key.isBTeam) {
                                    g.bTeams[worker].emplace_back(number, key.parentHash);
                                }
                            }
                            if (g.ids) {
                                g.idKeys[at] =
                                    SortedKeys::pack(fourByteValue(r + s.id->offset),
                                                     std::uint32_t(number), kTeamRecordBits);
                            }
                            if (g.divisions) {
                                const ShortText current = shortTextOf(r, *s.currdiv);
                                const ShortText last = shortTextOf(r, *s.lastdiv);
                                TextCounts& counts = g.divisionCounts[worker];
                                // The last argument is a mask of fields: 1 for currdiv, 2 for
                                // lastdiv. A team with the same name in both adds it once with 3,
                                // so that the count is one of teams and not of mentions.
                                if (current.length() != 0) {
                                    counts.add(current, std::uint32_t(number),
                                               current == last ? 3 : 1);
                                }
                                if (last.length() != 0 && !(current == last)) {
                                    counts.add(last, std::uint32_t(number), 2);
                                }
                            }
                        }
                    });
            },
            delivery);
        if (!passed || delivery.cancelled) {
            return finish(passed);
        }
        // The workers have ended by now, so their parts can be joined. The lookups by name further
        // down all rely on this step.
        facts->sharedNames = facts->teamNames->build(threads);

        // The rules that compare teams.
        std::vector<PendingTeam> pending;
        std::vector<std::pair<ShortText, std::uint32_t>> nearTexts;
        // Ids that rise all the way have no duplicates, so the sort is skipped, unless the sorted
        // keys are to be kept for checkRecord.
        if (g.ids && (options.keepForRecords || !rising(g.idKeys, kTeamRecordBits))) {
            SortedKeys ids(std::move(g.idKeys), kTeamRecordBits, threads);
            for (const SortedKeys::Shared& shared : ids.shared(threads)) {
                pending.push_back({shared.record, RuleId::DuplicateTeamId, 0, shared.other});
            }
            if (options.keepForRecords) {
                facts->teamIds = std::move(ids);
            }
        }
        if (g.names) {
            const std::vector<std::pair<std::uint64_t, std::int32_t>>& shared = facts->sharedNames;
            if (teamRules.has(RuleId::DuplicateTeamName)) {
                // Each holder of a shared name gets its own finding that names another one: of
                // teams 4 and 9, team 4 is told of 9 and team 9 of 4.
                for (const auto& [hash, team] : shared) {
                    pending.push_back(
                        {team, RuleId::DuplicateTeamName, 0, facts->otherWithName(hash, team)});
                }
            }
        }
        if (g.parents) {
            // Goes worker by worker and so not in the order of the records; the sort of the
            // pending findings puts that right.
            for (const auto& some : g.bTeams) {
                for (const auto& [team, parentHash] : some) {
                    std::int32_t parent = -1;
                    const auto found = facts->parentFor(
                        parentHash, facts->teamNations[std::size_t(team)], team, &parent);
                    if (found == CheckContext::Facts::Parent::Missing &&
                        teamRules.has(RuleId::BTeamWithoutParent)) {
                        pending.push_back({team, RuleId::BTeamWithoutParent, 0, -1});
                    } else if (found == CheckContext::Facts::Parent::Elsewhere &&
                               teamRules.has(RuleId::BTeamOtherNation)) {
                        pending.push_back({team, RuleId::BTeamOtherNation, 0, parent});
                    }
                }
            }
            g.bTeams = {};
            // checkRecord takes an empty list as the sign to leave out the rules on B teams.
            if (!options.keepForRecords) {
                facts->teamNations = {}; // only checkRecord needs them later
            }
        }
        if (g.divisions) {
            for (std::size_t w = 1; w < g.divisionCounts.size(); ++w) {
                g.divisionCounts[0].merge(g.divisionCounts[w]);
            }
            facts->divisions = std::move(g.divisionCounts[0]);
            g.divisionCounts = {};
            // Counts that lack some names could make a common name look rare, so the rule is given
            // up with a notice and the rest of the check goes on.
            if (facts->divisions.overflowed()) {
                summary.notices.push_back("division-typo: the teams hold more than " +
                                          decimal(kDivisionLimit) +
                                          " division names; the rule was not run.");
            } else {
                facts->divisionsKnown = true;
                // All the common names are gathered before the first rare one is compared, as the
                // nearest name may stand anywhere in the table.
                for (const TextCounts::Entry& entry : facts->divisions.slots()) {
                    if (entry.count >= kManyTeams) {
                        facts->manyTeamsDivisions.add(entry.text, entry.count);
                    }
                }
                facts->manyTeamsDivisions.finish();
                for (const TextCounts::Entry& entry : facts->divisions.slots()) {
                    // Only a name that a single team holds is suspected of being a typo;
                    // entry.first is then that very team.
                    if (entry.count != 1 || facts->manyTeamsDivisions.empty()) {
                        continue;
                    }
                    if (const auto near = facts->manyTeamsDivisions.nearest(entry.text)) {
                        const auto index = std::int32_t(nearTexts.size());
                        nearTexts.push_back(*near);
                        for (std::uint8_t field = 0; field < 2; ++field) {
                            // A name in both fields (mask 3) gives two findings, field 0 for
                            // currdiv and field 1 for lastdiv, which share one entry of nearTexts.
                            if (entry.fields & (1 << field)) {
                                pending.push_back({std::int32_t(entry.first), RuleId::DivisionTypo,
                                                   field, index});
                            }
                        }
                    }
                }
            }
        }
        // Puts the records in ascending order for the reads below, and makes the order of the
        // findings independent of which worker met which team.
        std::sort(pending.begin(), pending.end(), [](const PendingTeam& a, const PendingTeam& b) {
            return std::tie(a.record, a.rule, a.field) < std::tie(b.record, b.rule, b.field);
        });
        // Their findings, with the values of their records read again in ascending order: in
        // blocks where they lie close together, one by one where they are few.
        exchange::RecordReader closeTogether(*teams, RecordKind::Team);
        std::vector<std::uint8_t> single(TeamRecord::width);
        // The first record of the current block, or -1 while there is none.
        std::int64_t blockFirst = -1;
        const std::int64_t blockLength = (std::int64_t(1) << 20) / std::int64_t(TeamRecord::width);
        // Gives the bytes of the record of a pending finding. The pointer holds only until the
        // next call, which may reuse the memory, so each finding is finished before the next
        // record is read.
        const auto recordOf = [&](std::size_t at) -> Result<const std::uint8_t*> {
            const std::int64_t number = pending[at].record;
            if (blockFirst < 0 || number < blockFirst || number >= blockFirst + blockLength) {
                std::size_t near = 0;
                // Looks ahead for up to 8 findings within one block length. If a block held 1000
                // records, findings at 10, 5000 and 9000 would be read one by one, while eight at
                // 10 to 17 would open a block that serves 10 to 1009.
                for (std::size_t k = at;
                     k < pending.size() && near < 8 && pending[k].record < number + blockLength;
                     ++k) {
                    ++near;
                }
                if (near < 8) {
                    // Cleared first, so that bytes a short read does not reach are NUL and not
                    // left over from the record before.
                    std::fill(single.begin(), single.end(), std::uint8_t(0));
                    const Result<std::size_t> got = teams->readAt(
                        recordOffset(RecordKind::Team, number), single.data(), single.size());
                    if (!got) {
                        return got.error();
                    }
                    return single.data();
                }
                blockFirst = number;
            }
            const Result<std::span<const std::uint8_t>> read = closeTogether.record(number);
            if (!read) {
                return read.error();
            }
            return read->data();
        };
        constexpr std::size_t kPerBatch = 4096;
        // Runs on this thread alone. The findings are cut into batches of at most 4096, so that
        // there is a chance to cancel between them; the inner loop moves the position on.
        for (std::size_t at = 0; at < pending.size() && !delivery.cancelled;) {
            FindingBatch batch;
            batch.kind = RecordKind::Team;
            const std::size_t end = std::min(pending.size(), at + kPerBatch);
            for (; at < end; ++at) {
                const PendingTeam& p = pending[at];
                const Result<const std::uint8_t*> read = recordOf(at);
                if (!read) {
                    return read.error();
                }
                const std::uint8_t* r = *read;
                switch (p.rule) {
                case RuleId::DuplicateTeamId:
                    batch.findings.push_back(sharedFinding(p.rule, p.record, *s.id,
                                                           decimal(fourByteValue(r + s.id->offset)),
                                                           p.other));
                    break;
                case RuleId::DuplicateTeamName:
                    batch.findings.push_back(sharedFinding(
                        p.rule, p.record, *s.longName,
                        fieldText(*s.longName, std::span(r, TeamRecord::width)), p.other));
                    break;
                case RuleId::BTeamWithoutParent:
                    batch.findings.push_back(withoutParentFinding(p.record, r));
                    break;
                case RuleId::BTeamOtherNation:
                    batch.findings.push_back(
                        otherNationFinding(p.record, r, nationOf(teams, p.other)));
                    break;
                case RuleId::DivisionTypo: {
                    // For this rule the number is a place in nearTexts, not a team.
                    const auto& [near, nearCount] = nearTexts[std::size_t(p.other)];
                    batch.findings.push_back(divisionFinding(
                        p.record, p.field == 0 ? *s.currdiv : *s.lastdiv, r, near, nearCount));
                    break;
                }
                default:
                    break;
                }
            }
            // The same steps a worker of inOrder takes. Without the count the findings would be
            // missing from the summary.
            Delivery::count(batch);
            sink.prepare(batch);
            if (Status status = delivery.deliver(batch); !status) {
                return status;
            }
        }
        if (delivery.cancelled) {
            return finish(Status::success());
        }
    }

    // The players: their own rules, then the ids and ages, which need every player.
    if (checkPlayers) {
        const auto count = std::size_t(playerCount);
        const bool ids = playerRules.has(RuleId::DuplicatePlayerId);
        const bool ages = playerRules.has(RuleId::AgeFromDob);
        // The three arrays are indexed by record number and sized in advance, so workers fill them
        // without a lock. They take the place of a second read of the file once the season is
        // known.
        std::vector<std::uint64_t> idKeys(ids ? count : 0);
        std::vector<std::uint8_t> ageBytes(ages ? count : 0);
        std::vector<std::uint16_t> birthCodes(ages ? count : 0);
        // Birth year + age of the players with whole years, and of those with two-digit years
        // (modulo 100), by worker.
        constexpr int kYearSums = 10000 + 256;
        // The inner tables start empty and are made when a worker gets its first piece, so a
        // worker without work costs nothing and adds nothing to the sum.
        std::vector<std::vector<std::int64_t>> wholeYears(ages ? threads : 0);
        std::vector<std::array<std::int64_t, 100>> twoDigitYears(ages ? threads : 0);
        const PlayerSpecs& s = playerSpecs();
        // Stays null when the club rule is off; the clubs are then classed without looking for
        // their teams.
        const TextTable* names =
            playerRules.has(RuleId::ClubWithoutTeam) ? facts->teamNames.get() : nullptr;
        std::vector<std::vector<std::uint8_t>> buffers(threads);
        std::vector<std::vector<std::uint64_t>> clubHashes(threads);
        std::vector<std::vector<Club>> clubLookups(threads);
        std::vector<std::vector<std::uint8_t>> clubFound(threads);
        const std::int64_t perJob = jobRecords(RecordKind::Player);
        const auto blocks = std::size_t((playerCount + perJob - 1) / perJob);
        Status passed = inOrder(
            blocks, threads, RecordKind::Player,
            [&](std::size_t index, unsigned worker, FindingBatch& batch) {
                return eachPiece(
                    *players, RecordKind::Player, index, playerCount, buffers[worker], batch,
                    [&](std::int64_t first, std::int64_t n, const std::uint8_t* data) {
                        std::vector<std::int64_t>* sums = nullptr;
                        if (ages) {
                            sums = &wholeYears[worker];
                            if (sums->empty()) {
                                sums->assign(kYearSums, 0);
                            }
                        }
                        // The clubs are looked up first, each fetched from memory a little ahead.
                        std::vector<Club>& clubs = clubLookups[worker];
                        clubs.resize(std::size_t(n));
                        if (!names) {
                            for (std::size_t i = 0; i < std::size_t(n); ++i) {
                                clubs[i] = clubOf(data + i * PlayerRecord::width, nullptr);
                            }
                        } else {
                            std::vector<std::uint64_t>& hashes = clubHashes[worker];
                            std::vector<std::uint8_t>& found = clubFound[worker];
                            hashes.resize(std::size_t(n));
                            found.resize(std::size_t(n));
                            for (std::size_t i = 0; i < std::size_t(n); ++i) {
                                hashes[i] = clubHash(data + i * PlayerRecord::width);
                            }
                            // The whole piece is asked in one call instead of record by record.
                            // The table is only read now, so the workers can share it.
                            names->contains(hashes.data(), hashes.size(), found.data());
                            for (std::size_t i = 0; i < std::size_t(n); ++i) {
                                // The hash of 0 is tested first, so that whatever the table said
                                // for it does not count.
                                clubs[i] = hashes[i] == 0 ? Club::Word
                                           : found[i]     ? Club::Team
                                                          : Club::NoTeam;
                            }
                        }
                        // Dates are worked out once per record and only if one of these rules is
                        // on; otherwise checkPlayer gets empty ones.
                        const bool needDates = ages || playerRules.has(RuleId::DateForm) ||
                                               playerRules.has(RuleId::ContractBeforeJoined);
                        for (std::int64_t i = 0; i < n; ++i) {
                            const std::uint8_t* r = data + std::size_t(i) * PlayerRecord::width;
                            const auto number = std::int32_t(first + i);
                            const PlayerDates dates = needDates ? datesOf(r) : PlayerDates{};
                            checkPlayer(number, r, playerRules, clubs[std::size_t(i)], dates,
                                        batch.findings);
                            if (ids) {
                                idKeys[std::size_t(number)] =
                                    SortedKeys::pack(fourByteValue(r + s.id->offset),
                                                     std::uint32_t(number), kPlayerRecordBits);
                            }
                            if (ages) {
                                const std::uint8_t age = r[s.age->offset];
                                const std::uint16_t code = birthCode(dates.dob);
                                ageBytes[std::size_t(number)] = age;
                                // Kept because the age can be judged only against the season,
                                // which is not known before the last player has been read.
                                birthCodes[std::size_t(number)] = code;
                                if (code < kTwoDigitYears) {
                                    // The table has room for a year up to 9999 plus an age byte up
                                    // to 255, at most 10254, below its size of 10256.
                                    ++(*sums)[std::size_t(code + age)];
                                } else if (code != kNoDate) {
                                    ++twoDigitYears[worker]
                                                   [std::size_t(code - kTwoDigitYears + age) % 100];
                                }
                            }
                        }
                    });
            },
            delivery);
        if (!passed || delivery.cancelled) {
            return finish(passed);
        }

        // The season: given, or the most common birth year + age.
        if (ages) {
            // A given season wins, and the sums that the workers made are then left unused.
            if (options.season) {
                facts->season = options.season;
                summary.seasonGiven = true;
            } else {
                std::vector<std::int64_t> whole(kYearSums, 0);
                std::array<std::int64_t, 100> byLastDigits{};
                std::int64_t twoDigits = 0;
                for (unsigned w = 0; w < threads; ++w) {
                    for (std::size_t y = 0; y < wholeYears[w].size(); ++y) {
                        whole[y] += wholeYears[w][y];
                        // Whole years are added under their last two digits as well, 2001 under 1,
                        // so that both kinds of dates vote together when there are two-digit
                        // years.
                        byLastDigits[y % 100] += wholeYears[w][y];
                    }
                    for (std::size_t d = 0; d < 100; ++d) {
                        byLastDigits[d] += twoDigitYears[w][d];
                        twoDigits += twoDigitYears[w][d];
                    }
                }
                facts->season = mostCommonSum(whole, byLastDigits, twoDigits != 0);
            }
            summary.season = facts->season;
        }
        std::vector<SortedKeys::Shared> sharedIds;
        // Ids that rise from record to record are all different: nothing to sort then.
        if (ids && (options.keepForRecords || !rising(idKeys, kPlayerRecordBits))) {
            SortedKeys keys(std::move(idKeys), kPlayerRecordBits, threads);
            sharedIds = keys.shared(threads);
            if (options.keepForRecords) {
                facts->playerIds = std::move(keys);
            }
        }
        idKeys = {};
        // Their findings, block by block.
        const std::optional<int> season = facts->season;
        if (!sharedIds.empty() || (ages && season)) {
            const std::int64_t perPiece = blockRecords(RecordKind::Player);
            // Works from the arrays in memory and reads no file, so it adds nothing to the
            // progress. Its findings begin again at record 0, after those of the first player
            // pass.
            Status deferred = inOrder(
                std::size_t((playerCount + perPiece - 1) / perPiece), threads, RecordKind::Player,
                [&](std::size_t index, unsigned, FindingBatch& batch) -> Status {
                    const std::int64_t first = std::int64_t(index) * perPiece;
                    const std::int64_t end = std::min(first + perPiece, playerCount);
                    // Each block finds its own start in the list, the first entry from its first
                    // record on, so blocks do not depend on each other. This needs the list sorted
                    // by record.
                    auto shared = std::lower_bound(sharedIds.begin(), sharedIds.end(),
                                                   SortedKeys::Shared{std::int32_t(first), 0, 0});
                    for (std::int64_t number = first; number < end; ++number) {
                        // The position moves only on a match, so the list must rise with at most
                        // one entry per record; an entry left behind would hide those after it.
                        if (shared != sharedIds.end() && shared->record == number) {
                            batch.findings.push_back(
                                sharedFinding(RuleId::DuplicatePlayerId, std::int32_t(number),
                                              *s.id, decimal(shared->value), shared->other));
                            ++shared;
                        }
                        if (ages && season && birthCodes[std::size_t(number)] != kNoDate) {
                            if (auto f = ageFinding(
                                    std::int32_t(number), ageBytes[std::size_t(number)],
                                    birthYearOf(birthCodes[std::size_t(number)], *season),
                                    *season)) {
                                batch.findings.push_back(std::move(*f));
                            }
                        }
                    }
                    return Status::success();
                },
                delivery);
            // A cancel is not caught here: it falls through to finish, which puts it in the
            // summary.
            if (!deferred) {
                return deferred;
            }
        }
    }
    return finish(Status::success());
}

// Judges the given bytes, which may be an edited record, against the facts of the finished check.
// Those facts are not brought up to date, so two edited records do not see each other's changes.
std::vector<Finding> CheckContext::checkRecord(RecordKind kind, std::int32_t number,
                                               std::span<const std::uint8_t> bytes,
                                               const exchange::RecordSource* teams) const {
    std::vector<Finding> out;
    const Facts& f = *facts_;
    const RuleSet rules = f.rules.onlyOf(kind);
    // Bytes of the wrong length give no findings instead of an error, and the reads by field
    // offset below rely on this test.
    if (bytes.size() != recordWidth(kind) || rules.empty()) {
        return out;
    }
    const std::uint8_t* r = bytes.data();
    if (kind == RecordKind::Player) {
        const PlayerSpecs& s = playerSpecs();
        checkPlayer(number, r, rules,
                    clubOf(r, rules.has(RuleId::ClubWithoutTeam) ? f.teamNames.get() : nullptr),
                    datesOf(r), out);
        if (rules.has(RuleId::DuplicatePlayerId) && !f.playerIds.empty()) {
            const std::uint64_t id = fourByteValue(r + s.id->offset);
            // The keys still hold this record with the id it had during the check, so it is left
            // out by its number; otherwise an unchanged record would be its own duplicate.
            if (const std::int32_t other = f.playerIds.otherWith(id, number); other >= 0) {
                out.push_back(
                    sharedFinding(RuleId::DuplicatePlayerId, number, *s.id, decimal(id), other));
            }
        }
        if (rules.has(RuleId::AgeFromDob) && f.season) {
            // The season is the one of the check; editing a record does not shift it.
            if (const std::uint16_t code = birthCode(r); code != kNoDate) {
                if (auto age = ageFinding(number, r[s.age->offset], birthYearOf(code, *f.season),
                                          *f.season)) {
                    out.push_back(std::move(*age));
                }
            }
        }
    } else {
        const TeamSpecs& s = teamSpecs();
        checkTeam(number, r, rules, out);
        if (rules.has(RuleId::DuplicateTeamId) && !f.teamIds.empty()) {
            const std::uint64_t id = fourByteValue(r + s.id->offset);
            if (const std::int32_t other = f.teamIds.otherWith(id, number); other >= 0) {
                out.push_back(
                    sharedFinding(RuleId::DuplicateTeamId, number, *s.id, decimal(id), other));
            }
        }
        if (rules.has(RuleId::DuplicateTeamName) && f.teamNames) {
            const FieldKey name = keyOf(r, *s.longName);
            if (name.hash != 0) {
                // Gives another team even when this one is new to the name, as after an edit: the
                // lowest holder is then simply not this record.
                if (const std::int32_t other = f.otherWithName(name.hash, number); other >= 0) {
                    out.push_back(sharedFinding(RuleId::DuplicateTeamName, number, *s.longName,
                                                fieldText(*s.longName, bytes), other));
                }
            }
        }
        if ((rules.has(RuleId::BTeamWithoutParent) || rules.has(RuleId::BTeamOtherNation)) &&
            f.teamNames && !f.teamNations.empty()) {
            std::int32_t parent = -1;
            const BTeamKey key = bTeamKey(r);
            // A team that is not a B team counts as Fine, so neither rule reports it.
            const auto found =
                key.isBTeam ? f.parentFor(key.parentHash, keyOf(r, *s.nation).hash, number, &parent)
                            : Facts::Parent::Fine;
            if (found == Facts::Parent::Missing && rules.has(RuleId::BTeamWithoutParent)) {
                out.push_back(withoutParentFinding(number, r));
            } else if (found == Facts::Parent::Elsewhere && rules.has(RuleId::BTeamOtherNation)) {
                out.push_back(otherNationFinding(number, r, nationOf(teams, parent)));
            }
        }
        if (rules.has(RuleId::DivisionTypo) && f.divisionsKnown && !f.manyTeamsDivisions.empty()) {
            const ShortText current = shortTextOf(r, *s.currdiv);
            const ShortText last = shortTextOf(r, *s.lastdiv);
            for (const auto& [field, text] :
                 {std::pair(s.currdiv, current), std::pair(s.lastdiv, last)}) {
                // A name that is in no team's record yet is judged. One that a single other team
                // holds is not, because with this record there would be two holders, and the check
                // itself suspects only names with one.
                const TextCounts::Entry* entry = f.divisions.find(text);
                // Held by this team alone (or by none before an edit).
                if (text.length() == 0 ||
                    (entry && !(entry->count == 1 && std::int32_t(entry->first) == number))) {
                    continue;
                }
                if (const auto near = f.manyTeamsDivisions.nearest(text)) {
                    out.push_back(divisionFinding(number, *field, r, near->first, near->second));
                }
            }
        }
    }
    // In the order of the rules, each rule's findings in the order of its fields.
    std::stable_sort(out.begin(), out.end(),
                     [](const Finding& a, const Finding& b) { return a.rule->id < b.rule->id; });
    return out;
}

} // namespace velmaro::check
