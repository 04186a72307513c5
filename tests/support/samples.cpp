/*
 * Builds player and team records whose contents depend only on the index n, so a test can work out
 * what a given record of a sample file should hold. The plural functions call the singular ones
 * from 0 upwards, which makes a record's place in the vector equal to its n. Both kinds of record
 * start zeroed, so a field that is not set here stays zero.
 */
#include "support/samples.h"

#include "records/numbers.h"

#include <string>

using namespace velmaro;

namespace testsupport {

// A clean player: every field comes back byte for byte from the screen.
PlayerRecord samplePlayer(int n) {
    PlayerRecord p{};
    // The split result is dereferenced unchecked, so n must keep 1000 + n within what
    // splitFourBytes accepts.
    p.Playerid = *splitFourBytes(1000 + n);
    setText(p.firstname, "First" + std::to_string(n));
    setText(p.lastname, "Last" + std::to_string(n));
    setText(p.nation, n % 2 ? "Wales" : "Scotland");
    setText(p.club, "Club" + std::to_string(n % 3));
    setText(p.datejoined, "01.07.1999");
    setText(p.contract, "30.06.2003");
    setText(p.dob, "03.07.1980");
    p.caps = std::uint8_t(n);
    p.goals = 3;
    p.age = 25;
    p.midtick = 2;
    p.Ability = 150;
    p.potential = 170;
    p.unshown1 = 0xA1;
    p.unshown2 = 0xA2;
    p.unshown3 = 0xA3;
    p.unshown4 = 0xA4;
    std::uint8_t* skills = &p.adaptability;
    // Fills 24 single bytes from adaptability onwards, which relies on those fields lying side by
    // side in the record. Values stay within 1 to 20 and shift with n: player 0 begins 1, 2, 3 and
    // player 1 begins 2, 3, 4.
    for (int i = 0; i < 24; ++i) {
        skills[i] = std::uint8_t(1 + (i + n) % 20);
    }
    return p;
}

std::vector<PlayerRecord> samplePlayers(int count) {
    std::vector<PlayerRecord> players;
    for (int n = 0; n < count; ++n) {
        players.push_back(samplePlayer(n));
    }
    return players;
}

// A clean team.
TeamRecord sampleTeam(int n) {
    TeamRecord t{};
    t.teamid = *splitFourBytes(500 + n);
    setText(t.lteamname, "Team Long " + std::to_string(n));
    setText(t.steamname, "T" + std::to_string(n));
    for (std::size_t i = 0; i < t.unshownblock.size(); ++i) {
        // The cast keeps the low eight bits: for n = 0, i = 36 gives 252 and i = 37 would give
        // 259, kept as 3.
        t.unshownblock[i] = std::uint8_t(i * 7 + n);
    }
    setText(t.nation, "England");
    setText(t.region, "North");
    t.developed = 3;
    t.xcoord = 40;
    t.ycoord = 50;
    t.eec = 1;
    t.unshownfour = {0xB1, 0xB2, 0xB3, 0xB4};
    setText(t.city, "City" + std::to_string(n));
    setText(t.stadium, "Ground " + std::to_string(n));
    t.capacity = *splitFourBytes(30000);
    t.seating = *splitFourBytes(12000 + n);
    t.following = 7;
    t.Reputation = 8;
    t.Blend = 9;
    setText(t.formation, "4-4-2");
    setText(t.style, "Long Ball");
    setText(t.homeT, "White");
    setText(t.homeb, "Red");
    setText(t.awayt, "Black");
    setText(t.awayb, "Yellow");
    setText(t.currdiv, "Premier");
    setText(t.lastdiv, "First");
    t.position = std::uint8_t(n + 1);
    t.cash = *splitFourBytes(2500);
    t.lstd = 4;
    t.u21 = 0;
    t.bteam = 0;
    t.essential = 1;
    t.transfersys = 2;
    t.unshowntail = {0xC1, 0xC2, 0xC3};
    return t;
}

std::vector<TeamRecord> sampleTeams(int count) {
    std::vector<TeamRecord> teams;
    for (int n = 0; n < count; ++n) {
        teams.push_back(sampleTeam(n));
    }
    return teams;
}

} // namespace testsupport
