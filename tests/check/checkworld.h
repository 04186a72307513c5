#pragma once

// A small game of teams and players that every rule of the check finds clean, written into a
// temporary directory and checked there; a test changes a few bytes and looks at what is found.

#include "check/checker.h"
#include "exchange/compare.h"
#include "records/numbers.h"
#include "records/records.h"
#include "support/files.h"
#include "support/samples.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace checktest {

using namespace velmaro;

// Teams 0..6 "Club n" (the players' clubs), 7 "Club 0 B" (a B team of Club 0), 8 "Club 8" (no
// player's club); all in England, in the division Premier. Players 0..9 at Club (n % 7), born on
// 03.07.1980 and 25 (the season is 2005).
struct World {
    std::vector<TeamRecord> teams;
    std::vector<PlayerRecord> players;

    World() {
        for (int n = 0; n < 9; ++n) {
            TeamRecord t = testsupport::sampleTeam(n);
            setText(t.lteamname, "Club " + std::to_string(n));
            teams.push_back(t);
        }
        setText(teams[7].lteamname, "Club 0 B");
        teams[7].bteam = 1;
        teams[7].essential = 0;
        for (int n = 0; n < 10; ++n) {
            PlayerRecord p = testsupport::samplePlayer(n);
            setText(p.club, "Club " + std::to_string(n % 7));
            players.push_back(p);
        }
    }
};

// One finding as the tests compare them.
struct Seen {
    std::string rule;
    int record;
    std::string field;
    std::string value;
    auto operator<=>(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.rule << " " << s.record << " " << s.field << " \"" << s.value << "\"";
}
inline std::ostream& operator<<(std::ostream& out, const std::vector<Seen>& list) {
    out << "{";
    for (const Seen& s : list) {
        out << " [" << s << "]";
    }
    return out << " }";
}

inline std::vector<Seen> seen(const std::vector<check::Finding>& findings) {
    std::vector<Seen> out;
    for (const check::Finding& f : findings) {
        out.push_back({std::string(f.rule->name), f.record, std::string(f.field->name), f.value});
    }
    return out;
}

inline std::vector<Seen> sorted(std::vector<Seen> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// The world's files in a directory of their own.
struct Files {
    testsupport::TempDir dir;
    std::string playersPath;
    std::string teamsPath;

    explicit Files(const World& world) {
        REQUIRE(dir.isValid());
        playersPath = dir.file("players.db1");
        teamsPath = dir.file("tmdata.db1");
        REQUIRE(testsupport::writeFile(playersPath, testsupport::dataFile(world.players)));
        REQUIRE(testsupport::writeFile(teamsPath, testsupport::dataFile(world.teams)));
    }

    struct Outcome {
        check::CheckSummary summary;
        std::shared_ptr<const check::CheckContext> context;
        std::vector<check::Finding> findings;
    };
    Outcome check(check::CheckOptions options = {}) const {
        auto players = exchange::ReadOnlySource::open(playersPath);
        auto teams = exchange::ReadOnlySource::open(teamsPath);
        REQUIRE(players);
        REQUIRE(teams);
        check::CollectFindings sink;
        Result<check::CheckOutcome> outcome =
            check::checkFiles(players->get(), teams->get(), options, sink);
        REQUIRE_MESSAGE(outcome, (outcome ? "" : outcome.error().message()));
        return {outcome->summary, outcome->context, std::move(sink.findings)};
    }
};

} // namespace checktest
