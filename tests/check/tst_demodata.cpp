// velmaro-demo-data and the check: the files it makes hold nothing the check finds (at the default
// size, for other seeds, and beyond the names that fit the club box), and with --flaws F each
// rule finds F flaws (a flaw of the rules that find two records with one id or name: both).

#include "check/checker.h"
#include "exchange/compare.h"
#include "support/files.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include "platform/platform.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

using namespace velmaro;
using namespace testsupport;

namespace {

struct Demo {
    TempDir dir;

    // The check's summary of what velmaro-demo-data makes of `args`.
    check::CheckSummary check(const std::vector<std::string>& args) {
        REQUIRE(dir.isValid());
        std::vector<std::string> all = {dir.path()};
        all.insert(all.end(), args.begin(), args.end());
        const Run made = runProgram(VELMARO_DEMO_DATA_TOOL, all);
        REQUIRE_MESSAGE(made.exitCode == 0, made.err);
        auto players = exchange::ReadOnlySource::open(dir.file("players.db1"));
        auto teams = exchange::ReadOnlySource::open(dir.file("tmdata.db1"));
        REQUIRE((players && teams));
        check::CollectFindings sink;
        Result<check::CheckOutcome> outcome =
            check::checkFiles(players->get(), teams->get(), {}, sink);
        REQUIRE(outcome);
        std::string found;
        for (std::size_t i = 0; i < sink.findings.size() && i < 5; ++i) {
            found += sink.findings[i].sentence() + "\n";
        }
        INFO(found);
        return outcome->summary;
    }
};

bool twoRecordsEach(check::RuleId id) {
    return id == check::RuleId::DuplicatePlayerId || id == check::RuleId::DuplicateTeamId ||
           id == check::RuleId::DuplicateTeamName;
}

} // namespace

TEST_CASE("the demo data is clean") {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--seed", "2"},
        {"--seed", "77", "--players", "500", "--teams", "30"},
        // More teams than names that fit the club box: qualifiers and years tell them apart.
        {"--players", "30000", "--teams", "14000"},
    };
    for (const auto& args : cases) {
        std::string arguments;
        for (const std::string& arg : args) {
            arguments += arg + " ";
        }
        CAPTURE(arguments);
        Demo demo;
        const check::CheckSummary summary = demo.check(args);
        CHECK_EQ(summary.errors, 0);
        CHECK_EQ(summary.warnings, 0);
        // Ages are counted on 1 July 1999: born after it, birth year + age is 1998.
        CHECK((summary.season == 1998 || summary.season == 1999));
    }
}

TEST_CASE("--flaws plants that many findings of each rule") {
    for (const auto& [flaws, args] : std::vector<std::pair<int, std::vector<std::string>>>{
             {3, {"--flaws", "3"}},
             {1, {"--flaws", "1", "--seed", "5"}},
             {20, {"--flaws", "20", "--players", "5000", "--teams", "800"}}}) {
        CAPTURE(flaws);
        Demo demo;
        const check::CheckSummary summary = demo.check(args);
        for (const check::Rule& rule : check::rules()) {
            const std::string name(rule.name);
            CAPTURE(name);
            CHECK_EQ(summary.counts[std::size_t(rule.id)],
                     twoRecordsEach(rule.id) ? 2 * flaws : flaws);
        }
    }
    // Too many for the records there are: said, and nothing written.
    Demo demo;
    REQUIRE(demo.dir.isValid());
    const Run refused = runProgram(VELMARO_DEMO_DATA_TOOL, {demo.dir.file("out"), "--flaws", "40"});
    CHECK_EQ(refused.exitCode, 2);
    CHECK_MESSAGE(contains(refused.err, "--flaws 40 needs more teams"), refused.err);
    CHECK_FALSE(exists(demo.dir.file("out")));
}
