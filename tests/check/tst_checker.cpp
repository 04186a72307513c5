// The whole check as a window or the tool runs it: the same findings on one thread as on many,
// in the order said, with cancel, a failing sink and progress.

#include "check/checker.h"
#include "check/lookup.h"
#include "checkworld.h"
#include "records/fieldrules.h"

#include <map>
#include <random>

#include <doctest/doctest.h>

#include <string>
#include <vector>

using namespace velmaro;
using namespace checktest;

namespace {

// A game of many blocks: 3,000 teams and 25,000 players, with a flaw of a few rules every now and
// then (a club no team is named, shared ids, a wrong age, a skill off the scale, seating above
// capacity, a shared long name).
World largeWorld() {
    World world;
    world.teams.clear();
    world.players.clear();
    for (int n = 0; n < 3000; ++n) {
        TeamRecord t = testsupport::sampleTeam(n);
        setText(t.lteamname, "Club " + std::to_string(n));
        t.teamid = *splitFourBytes(500 + n);
        if (n % 397 == 5) {
            t.seating = *splitFourBytes(40000);
        }
        world.teams.push_back(t);
    }
    setText(world.teams[2999].lteamname, "Club 17");
    for (int n = 0; n < 25000; ++n) {
        PlayerRecord p = testsupport::samplePlayer(n % 1000);
        p.Playerid = *splitFourBytes(1000 + n);
        setText(p.club, "Club " + std::to_string(n % 2999));
        if (n % 1013 == 7) {
            setText(p.club, "Nowhere");
        }
        if (n % 2003 == 11) {
            p.Playerid = *splitFourBytes(1000 + n / 2);
        }
        if (n % 1511 == 3) {
            p.age = 40;
        }
        if (n % 4999 == 1) {
            p.stamina = 30;
        }
        world.players.push_back(p);
    }
    return world;
}

std::vector<std::string> everything(const std::vector<check::Finding>& findings) {
    std::vector<std::string> lines;
    for (const check::Finding& f : findings) {
        lines.push_back(std::string(f.rule->name) + " " + std::to_string(f.record) + " " +
                        std::string(f.field->name) + " " + f.value + " | " + f.sentence());
    }
    return lines;
}

} // namespace

TEST_CASE("one thread and many find the same, in the same order") {
    const World world = largeWorld();
    const Files files(world);
    check::CheckOptions one;
    one.threads = 1;
    check::CheckOptions many;
    many.threads = 7;
    const Files::Outcome a = files.check(one);
    const Files::Outcome b = files.check(many);
    CHECK_EQ(everything(a.findings), everything(b.findings));
    CHECK_EQ(a.summary.counts, b.summary.counts);
    CHECK_EQ(a.summary.errors, b.summary.errors);
    CHECK_EQ(a.summary.warnings, b.summary.warnings);
    CHECK_EQ(a.summary.players, 25000);
    CHECK_EQ(a.summary.teams, 3000);
    CHECK(a.summary.counts[std::size_t(check::RuleId::ClubWithoutTeam)] > 20);
    CHECK(a.summary.counts[std::size_t(check::RuleId::DuplicatePlayerId)] > 20);
    CHECK(a.summary.counts[std::size_t(check::RuleId::AgeFromDob)] > 10);
    CHECK_EQ(a.summary.counts[std::size_t(check::RuleId::DuplicateTeamName)], 2);

    // The order: the teams, then the players; in each file the rules that look at one record,
    // record by record, then those that compare records, record by record.
    bool players = false;
    bool comparing = false;
    int last = -1;
    for (const check::Finding& f : a.findings) {
        const bool player = f.rule->kind == RecordKind::Player;
        if (player && !players) {
            players = true;
            comparing = false;
            last = -1;
        }
        CHECK((player || !players));
        const bool compares = f.rule->id == check::RuleId::DuplicatePlayerId ||
                              f.rule->id == check::RuleId::AgeFromDob ||
                              f.rule->id == check::RuleId::DuplicateTeamName ||
                              f.rule->id == check::RuleId::DuplicateTeamId;
        if (compares && !comparing) {
            comparing = true;
            last = -1;
        }
        CHECK((compares || !comparing));
        CHECK(f.record >= last);
        last = f.record;
    }
}

// What a window lists: each record with findings once, its rules and the fields at fault, the
// same as the findings themselves.
TEST_CASE("the records with findings") {
    const World world = largeWorld();
    const Files files(world);
    auto players = exchange::ReadOnlySource::open(files.playersPath);
    auto teams = exchange::ReadOnlySource::open(files.teamsPath);
    REQUIRE((players && teams));
    check::RecordsWithFindings rows;
    REQUIRE(check::checkFiles(players->get(), teams->get(), {}, rows));
    const Files::Outcome outcome = files.check();
    for (const RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        std::map<std::int32_t, std::pair<std::uint32_t, std::uint64_t>> expected;
        for (const check::Finding& f : outcome.findings) {
            if (f.rule->kind == kind) {
                auto& [rules, fields] = expected[f.record];
                rules |= 1u << unsigned(f.rule->id);
                fields |= std::uint64_t(1) << std::size_t(f.field - fieldsOf(kind).data());
            }
        }
        const auto& listed = rows.rows(kind);
        REQUIRE_EQ(listed.size(), expected.size());
        auto it = expected.begin();
        for (const check::RecordsWithFindings::Row& row : listed) {
            CHECK_EQ(row.record, it->first);
            CHECK_EQ(row.rules, it->second.first);
            CHECK_EQ(row.fields, it->second.second);
            ++it;
        }
    }
}

TEST_CASE("progress, cancel and a sink that fails") {
    const World world = largeWorld();
    const Files files(world);
    auto players = exchange::ReadOnlySource::open(files.playersPath);
    auto teams = exchange::ReadOnlySource::open(files.teamsPath);
    REQUIRE((players && teams));

    std::int64_t lastDone = 0;
    std::int64_t total = 0;
    check::CheckOptions options;
    options.threads = 4;
    options.progress = [&](std::int64_t done, std::int64_t all) {
        CHECK(done >= lastDone);
        lastDone = done;
        total = all;
        return true;
    };
    check::CollectFindings all;
    REQUIRE(check::checkFiles(players->get(), teams->get(), options, all));
    CHECK_EQ(total, 28000);
    CHECK_EQ(lastDone, 28000);

    // Cancelled after the first piece: no failure, fewer findings, and said so.
    options.progress = [](std::int64_t, std::int64_t) { return false; };
    check::CollectFindings some;
    const Result<check::CheckOutcome> cancelled =
        check::checkFiles(players->get(), teams->get(), options, some);
    REQUIRE(cancelled);
    CHECK(cancelled->summary.cancelled);
    CHECK(some.findings.size() < all.findings.size());

    // A sink that can not take the findings (standard output gone) stops the check.
    struct Failing : check::FindingSink {
        Status deliver(check::FindingBatch& batch) override {
            return batch.findings.empty() ? Status::success()
                                          : Status::failure("Could not write standard output");
        }
    } failing;
    options.progress = {};
    const Result<check::CheckOutcome> failed =
        check::checkFiles(players->get(), teams->get(), options, failing);
    REQUIRE_FALSE(failed);
    CHECK_EQ(failed.error().message(), "Could not write standard output");
}

// Whole records only: a piece of a record at the end of a file is not checked.
TEST_CASE("a partial record at the end") {
    World world;
    const Files files(world);
    REQUIRE(testsupport::writeFile(files.playersPath,
                                   testsupport::dataFile(world.players, /*partialTail=*/100)));
    const Files::Outcome outcome = files.check();
    CHECK_EQ(outcome.summary.players, 10);
    CHECK(outcome.findings.empty());
}

// The records that share a number, found in sorted runs on several threads, against a count of
// every number: numbers at random, numbers that rise with a few out of place, all alike.
TEST_CASE("shared numbers") {
    std::mt19937_64 random(7);
    const std::size_t n = 300000;
    const auto withRecords = [](const std::vector<std::uint64_t>& values) {
        std::vector<std::uint64_t> keys;
        for (std::size_t r = 0; r < values.size(); ++r) {
            keys.push_back(check::detail::SortedKeys::pack(values[r], std::uint32_t(r), 24));
        }
        return keys;
    };
    std::vector<std::vector<std::uint64_t>> cases(3);
    for (std::size_t r = 0; r < n; ++r) {
        cases[0].push_back(random() % (n * 4));
        cases[1].push_back(r * 3 + (r % 1000 == 17 ? 1000000 : 0) - (r % 997 == 5 ? r / 2 : 0));
        cases[2].push_back(42);
    }
    for (std::size_t c = 0; c < cases.size(); ++c) {
        CAPTURE(c);
        std::map<std::uint64_t, std::vector<std::int32_t>> holders;
        for (std::size_t r = 0; r < n; ++r) {
            holders[cases[c][r]].push_back(std::int32_t(r));
        }
        std::vector<std::tuple<std::int32_t, std::int32_t, std::uint64_t>> expected;
        for (const auto& [value, records] : holders) {
            for (const std::int32_t record : records) {
                if (records.size() > 1) {
                    expected.emplace_back(record, record == records[0] ? records[1] : records[0],
                                          value);
                }
            }
        }
        std::sort(expected.begin(), expected.end());
        for (const unsigned threads : {1u, 5u}) {
            CAPTURE(threads);
            const check::detail::SortedKeys keys(withRecords(cases[c]), 24, threads);
            std::vector<std::tuple<std::int32_t, std::int32_t, std::uint64_t>> found;
            for (const auto& shared : keys.shared(threads)) {
                found.emplace_back(shared.record, shared.other, shared.value);
            }
            CHECK(found == expected);
            // One record's number among the others.
            CHECK_EQ(keys.otherWith(cases[c][123], 123),
                     holders[cases[c][123]].size() > 1
                         ? (holders[cases[c][123]][0] == 123 ? holders[cases[c][123]][1]
                                                             : holders[cases[c][123]][0])
                         : -1);
        }
    }
}
