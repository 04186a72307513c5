/*
 * Turns the raw bytes of a record into a structure and back, and describes the shown fields in
 * tables. The conversions are plain copies, which works because the structures repeat the file's
 * layout byte for byte. A table row takes its name, offset and width from the structure itself, so
 * code that holds a FieldSpec can find the field in the raw bytes without knowing the structure.
 * textOf and setText read and fill such a piece of bytes as text.
 */
#include "records/records.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace velmaro {

namespace {

// Raw is an array of exactly Record::width bytes, so no length needs checking here. The copy takes
// every byte as stored, those of unshown fields too, and judges no value.
template <class Record> Record recordFromBytes(const typename Record::Raw& raw) {
    // Copying bytes into an object is defined only for trivially copyable types, and the offsetof
    // in the tables relies on standard layout.
    static_assert(std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record>);
    // For the player record this holds only while no member needs an alignment above 1: a plain
    // 32-bit integer in place of Playerid would usually round the size up from 215 to 216 and stop
    // the build.
    static_assert(sizeof(Record) == Record::width, "a record has no padding");
    Record record;
    std::memcpy(&record, raw.data(), Record::width);
    return record;
}

// The exact reverse of recordFromBytes: a record that is read and not changed gives back the same
// bytes, so fields that no table lists survive a round trip.
template <class Record> typename Record::Raw recordToBytes(const Record& record) {
    typename Record::Raw raw;
    std::memcpy(raw.data(), &record, Record::width);
    return raw;
}

using K = FieldKind;

// Builds one row from the member alone, so name, offset and width can not drift apart from the
// structure. For caps in PlayerRecord it gives the name "caps", offset 104 and width 1. Renaming a
// member also changes the name that fieldNamed looks for.
#define VELMARO_FIELD(Record, member, kind, caption)                                               \
    FieldSpec {                                                                                    \
#member, std::uint16_t(offsetof(Record, member)), std::uint16_t(sizeof(Record::member)),   \
            kind, caption                                                                          \
    }
#define PLAYER(member, kind, caption) VELMARO_FIELD(PlayerRecord, member, kind, caption)
#define TEAM(member, kind, caption) VELMARO_FIELD(TeamRecord, member, kind, caption)

// The rows do not follow the file: dob (offset 161) stands before datejoined (offset 141). Use a
// row's offset to find its bytes, never its place in the table. The unshown members have no row.
constexpr FieldSpec kPlayerFields[] = {
    PLAYER(Playerid, K::FourByte, "Player Id."),
    PLAYER(firstname, K::Text, "First Name"),
    PLAYER(lastname, K::Text, "Last Name"),
    PLAYER(nation, K::Text, "Nationality"),
    PLAYER(caps, K::ByteNumber, "Caps"),
    PLAYER(goals, K::ByteNumber, "International Goals"),
    PLAYER(club, K::Text, "Club"),
    PLAYER(dob, K::Text, "Date of Birth"),
    PLAYER(datejoined, K::Text, "Date Joined Current Club"),
    PLAYER(contract, K::Text, "Contract Expires"),
    PLAYER(age, K::ByteNumber, "Age"),
    PLAYER(goaltick, K::PositionFlag, "Goalkeeper"),
    PLAYER(sweeptick, K::PositionFlag, "Sweeper"),
    PLAYER(deftick, K::PositionFlag, "Defender"),
    PLAYER(anchortick, K::PositionFlag, "Anchor Man"),
    PLAYER(midtick, K::PositionFlag, "Midfielder"),
    PLAYER(supporttick, K::PositionFlag, "Support Man"),
    PLAYER(atttick, K::PositionFlag, "Attacker"),
    PLAYER(righttick, K::PositionFlag, "Right Sided"),
    PLAYER(lefttick, K::PositionFlag, "Left Sided"),
    PLAYER(centraltick, K::PositionFlag, "Central"),
    PLAYER(Ability, K::ByteNumber, "Ability"),
    PLAYER(potential, K::ByteNumber, "Potential"),
    PLAYER(adaptability, K::ByteNumber, "Adaptability"),
    PLAYER(aggression, K::ByteNumber, "Aggression"),
    PLAYER(bigocc, K::ByteNumber, "Big Occasion"),
    PLAYER(character, K::ByteNumber, "Character"),
    PLAYER(consistancy, K::ByteNumber, "Consistancy"),
    PLAYER(creativity, K::ByteNumber, "Creativity"),
    PLAYER(determination, K::ByteNumber, "Determination"),
    PLAYER(dirtyness, K::ByteNumber, "Dirtyness"),
    PLAYER(dribbling, K::ByteNumber, "Dribbling"),
    PLAYER(flair, K::ByteNumber, "Flair"),
    PLAYER(heading, K::ByteNumber, "Heading"),
    PLAYER(influence, K::ByteNumber, "Influence"),
    PLAYER(injury, K::ByteNumber, "Injury Proness"),
    PLAYER(marking, K::ByteNumber, "Marking"),
    PLAYER(offball, K::ByteNumber, "Off The Ball"),
    PLAYER(pace, K::ByteNumber, "Pace"),
    PLAYER(passing, K::ByteNumber, "Passing"),
    PLAYER(position, K::ByteNumber, "Positioning"),
    PLAYER(setpieces, K::ByteNumber, "Set Pieces"),
    PLAYER(shooting, K::ByteNumber, "Shooting"),
    PLAYER(stamina, K::ByteNumber, "Stamina"),
    PLAYER(strength, K::ByteNumber, "Strength"),
    PLAYER(tackling, K::ByteNumber, "Tackling"),
    PLAYER(technique, K::ByteNumber, "Technique"),
};

// Here too the order differs from the file's: capacity is the second row but lies at offset 642.
// unshownblock, unshownfour and unshowntail have no row.
constexpr FieldSpec kTeamFields[] = {
    TEAM(teamid, K::FourByte, "Team ID"),
    TEAM(capacity, K::FourByte, "Capacity"),
    TEAM(seating, K::FourByte, "Seating"),
    TEAM(cash, K::FourByte, "Cash"),
    TEAM(lteamname, K::Text, "Team Name (long)"),
    TEAM(steamname, K::Text, "Team Name (short)"),
    TEAM(stadium, K::Text, "Stadium Name"),
    TEAM(nation, K::Text, "Nation"),
    TEAM(region, K::Text, "Region"),
    TEAM(city, K::Text, "City or Area"),
    TEAM(formation, K::Text, "Formation"),
    TEAM(style, K::Text, "Style"),
    TEAM(currdiv, K::Text, "Current Division"),
    TEAM(lastdiv, K::Text, "Division Last Season"),
    TEAM(homeb, K::Text, "Home Background"),
    TEAM(homeT, K::Text, "Home Text"),
    TEAM(awayb, K::Text, "Away Background"),
    TEAM(awayt, K::Text, "Away Text"),
    TEAM(essential, K::FlagByte, "Essential"),
    TEAM(eec, K::FlagByte, "EEC - Member"),
    TEAM(u21, K::FlagByte, "Under 21 Team"),
    TEAM(bteam, K::FlagByte, "'B' Team"),
    TEAM(following, K::ByteNumber, "Following"),
    TEAM(Reputation, K::ByteNumber, "Reputation"),
    TEAM(Blend, K::ByteNumber, "Blend"),
    TEAM(xcoord, K::ByteNumber, "X-Coordinate"),
    TEAM(ycoord, K::ByteNumber, "Y-Coordinate"),
    TEAM(position, K::ByteNumber, "Position"),
    TEAM(lstd, K::ByteNumber, "League Standard"),
    TEAM(developed, K::ByteNumber, "Developed"),
    TEAM(transfersys, K::ByteNumber, "Transfer System"),
};

// These rows repeat some of kPlayerFields in another order, so an index into one table does not
// fit the other.
constexpr FieldSpec kPlayerSearchFields[] = {
    PLAYER(club, K::Text, "Club"),
    PLAYER(firstname, K::Text, "First Name"),
    PLAYER(lastname, K::Text, "Last Name"),
    PLAYER(nation, K::Text, "Nationality"),
};

constexpr FieldSpec kTeamSearchFields[] = {
    TEAM(lteamname, K::Text, "Team Name (long)"),
    TEAM(steamname, K::Text, "Team Name (short)"),
};

#undef PLAYER
#undef TEAM
#undef VELMARO_FIELD

// The documented layouts, checked against the structures.
static_assert(offsetof(PlayerRecord, firstname) == 4 && offsetof(PlayerRecord, caps) == 104 &&
              offsetof(PlayerRecord, club) == 106 && offsetof(PlayerRecord, dob) == 161 &&
              offsetof(PlayerRecord, age) == 174 && offsetof(PlayerRecord, unshown1) == 185 &&
              offsetof(PlayerRecord, Ability) == 186 && offsetof(PlayerRecord, unshown4) == 190 &&
              offsetof(PlayerRecord, adaptability) == 191 &&
              offsetof(PlayerRecord, technique) == 214);
// The total size alone would miss two fields that changed places; the offsets catch it for the
// members listed here. They follow from the widths before them: nation starts at 4 + 35 + 35 + 420
// = 494.
static_assert(offsetof(TeamRecord, unshownblock) == 74 && offsetof(TeamRecord, nation) == 494 &&
              offsetof(TeamRecord, eec) == 567 && offsetof(TeamRecord, unshownfour) == 568 &&
              offsetof(TeamRecord, city) == 572 && offsetof(TeamRecord, capacity) == 642 &&
              offsetof(TeamRecord, following) == 650 && offsetof(TeamRecord, formation) == 653 &&
              offsetof(TeamRecord, homeT) == 673 && offsetof(TeamRecord, lastdiv) == 748 &&
              offsetof(TeamRecord, position) == 763 && offsetof(TeamRecord, cash) == 764 &&
              offsetof(TeamRecord, essential) == 771 && offsetof(TeamRecord, unshowntail) == 773);

} // namespace

PlayerRecord PlayerRecord::fromBytes(const Raw& raw) {
    return recordFromBytes<PlayerRecord>(raw);
}
PlayerRecord::Raw PlayerRecord::toBytes() const {
    return recordToBytes(*this);
}
TeamRecord TeamRecord::fromBytes(const Raw& raw) {
    return recordFromBytes<TeamRecord>(raw);
}
TeamRecord::Raw TeamRecord::toBytes() const {
    return recordToBytes(*this);
}
SettingsRecord SettingsRecord::fromBytes(const Raw& raw) {
    return recordFromBytes<SettingsRecord>(raw);
}
SettingsRecord::Raw SettingsRecord::toBytes() const {
    return recordToBytes(*this);
}

// Stops at the first NUL or at the end of the field, so a 35-byte field filled to the last byte
// gives all 35 characters. The bytes are copied unchanged, with no conversion between character
// sets.
std::string textOf(std::span<const std::uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

// A text as long as the field or longer leaves no NUL at the end, which textOf accepts. The cut
// counts bytes, not characters.
void setText(std::span<std::uint8_t> field, std::string_view text) {
    // std::copy_n rather than memcpy: an empty std::string_view may have a null data(), which
    // memcpy must not be given even for zero bytes (the sanitizer build stops on it).
    const std::size_t n = std::min(text.size(), field.size());
    const auto end = std::copy_n(text.begin(), n, field.begin());
    // Clears what a longer old text would leave behind: "Rovers" in a 35-byte field is 6 bytes of
    // text and 29 NUL bytes.
    std::fill(end, field.end(), std::uint8_t{0});
}

// The spans given by this and the next three functions point at constant tables that last as long
// as the program, so callers may keep them and references to their rows.
std::span<const FieldSpec> playerFields() {
    return kPlayerFields;
}
std::span<const FieldSpec> teamFields() {
    return kTeamFields;
}
std::span<const FieldSpec> playerSearchFields() {
    return kPlayerSearchFields;
}
std::span<const FieldSpec> teamSearchFields() {
    return kTeamSearchFields;
}

// The name must match exactly, capitals included, and the table chosen matters: "position" is at
// offset 208 in the player fields but at 763 in the team fields. The result refers to a row of the
// given table, not to a copy.
const FieldSpec& fieldNamed(std::span<const FieldSpec> fields, std::string_view name) {
    for (const FieldSpec& field : fields) {
        if (field.name == name) {
            return field;
        }
    }
    // A name that is not in the table ends in an exception rather than an empty result, so callers
    // should pass only names they know to be there.
    throw std::out_of_range("no field named " + std::string(name));
}

// Needs no record kind, because each of the two names occurs in only one of the tables. Renaming
// either member means changing the text here as well, as the build would not notice.
bool isRecordId(const FieldSpec& field) {
    return field.name == "Playerid" || field.name == "teamid";
}

} // namespace velmaro
