// The byte layouts of the player and team records, text fields, and the tables that bind the
// screens' controls to the fields.

#include "records/records.h"

#include <doctest/doctest.h>

#include <string>

#include <functional>
#include <random>
#include <vector>

using namespace velmaro;

namespace {

// One field of a record as the file format documents it: name, offset, width, and how the
// screens show it (nothing for bytes that no control shows).
template <class Record> struct DocumentedField {
    // Spelled like the member of the record, and also the key by which the control table is
    // searched.
    const char* name;
    int offset;
    int width;
    // Without a value, the control table must not contain the field.
    std::optional<FieldKind> kind;
    // Gives the bytes of this member inside the record passed in. The std::function hides the
    // member's type, so single bytes and arrays fit into one table.
    std::function<std::span<std::uint8_t>(Record&)> bytes;
};

// The span looks into the member itself, so writing through it changes the record, and it is valid
// only as long as the record lives. Taking the member by reference keeps an array an array, so
// sizeof gives its full size and not that of a pointer.
template <class T> std::span<std::uint8_t> memberBytes(T& member) {
    return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&member), sizeof member);
}

// One spelling supplies both the name as text and the access to the member, so a name that the
// record does not have fails to compile.
#define FIELD(Record, name, offset, width, kind)                                                   \
    DocumentedField<Record> {                                                                      \
#name, offset, width, kind, [](Record & r) { return memberBytes(r.name); }                 \
    }

using K = FieldKind;
constexpr std::optional<FieldKind> kUnshown;

// The offsets are written out rather than computed from the struct, so that the table is an
// independent statement of the format. Each is the previous offset plus the previous width:
// firstname at 4 with 30 bytes puts lastname at 34. An entry inserted or resized moves all that
// follow.
const std::vector<DocumentedField<PlayerRecord>>& playerLayout() {
#define P(name, offset, width, kind) FIELD(PlayerRecord, name, offset, width, kind)
    // Built on the first call and kept, so the reference returned stays valid for all tests that
    // use it.
    static const std::vector<DocumentedField<PlayerRecord>> fields = {
        P(Playerid, 0, 4, K::FourByte),
        P(firstname, 4, 30, K::Text),
        P(lastname, 34, 35, K::Text),
        P(nation, 69, 35, K::Text),
        P(caps, 104, 1, K::ByteNumber),
        P(goals, 105, 1, K::ByteNumber),
        P(club, 106, 35, K::Text),
        P(datejoined, 141, 10, K::Text),
        P(contract, 151, 10, K::Text),
        P(dob, 161, 13, K::Text),
        P(age, 174, 1, K::ByteNumber),
        P(goaltick, 175, 1, K::PositionFlag),
        P(sweeptick, 176, 1, K::PositionFlag),
        P(deftick, 177, 1, K::PositionFlag),
        P(anchortick, 178, 1, K::PositionFlag),
        P(midtick, 179, 1, K::PositionFlag),
        P(supporttick, 180, 1, K::PositionFlag),
        P(atttick, 181, 1, K::PositionFlag),
        P(righttick, 182, 1, K::PositionFlag),
        P(lefttick, 183, 1, K::PositionFlag),
        P(centraltick, 184, 1, K::PositionFlag),
        P(unshown1, 185, 1, kUnshown),
        P(Ability, 186, 1, K::ByteNumber),
        P(unshown2, 187, 1, kUnshown),
        P(potential, 188, 1, K::ByteNumber),
        P(unshown3, 189, 1, kUnshown),
        P(unshown4, 190, 1, kUnshown),
        P(adaptability, 191, 1, K::ByteNumber),
        P(aggression, 192, 1, K::ByteNumber),
        P(bigocc, 193, 1, K::ByteNumber),
        P(character, 194, 1, K::ByteNumber),
        P(consistancy, 195, 1, K::ByteNumber),
        P(creativity, 196, 1, K::ByteNumber),
        P(determination, 197, 1, K::ByteNumber),
        P(dirtyness, 198, 1, K::ByteNumber),
        P(dribbling, 199, 1, K::ByteNumber),
        P(flair, 200, 1, K::ByteNumber),
        P(heading, 201, 1, K::ByteNumber),
        P(influence, 202, 1, K::ByteNumber),
        P(injury, 203, 1, K::ByteNumber),
        P(marking, 204, 1, K::ByteNumber),
        P(offball, 205, 1, K::ByteNumber),
        P(pace, 206, 1, K::ByteNumber),
        P(passing, 207, 1, K::ByteNumber),
        P(position, 208, 1, K::ByteNumber),
        P(setpieces, 209, 1, K::ByteNumber),
        P(shooting, 210, 1, K::ByteNumber),
        P(stamina, 211, 1, K::ByteNumber),
        P(strength, 212, 1, K::ByteNumber),
        P(tackling, 213, 1, K::ByteNumber),
        P(technique, 214, 1, K::ByteNumber),
    };
#undef P
    return fields;
}

// Works like the player table, with entries of several bytes that no control shows. They have to
// be listed too, or the offsets would not join up: unshownblock starts at 74 and its 420 bytes
// lead to nation at 494.
const std::vector<DocumentedField<TeamRecord>>& teamLayout() {
#define T(name, offset, width, kind) FIELD(TeamRecord, name, offset, width, kind)
    static const std::vector<DocumentedField<TeamRecord>> fields = {
        T(teamid, 0, 4, K::FourByte),
        T(lteamname, 4, 35, K::Text),
        T(steamname, 39, 35, K::Text),
        T(unshownblock, 74, 420, kUnshown),
        T(nation, 494, 35, K::Text),
        T(region, 529, 35, K::Text),
        T(developed, 564, 1, K::ByteNumber),
        T(xcoord, 565, 1, K::ByteNumber),
        T(ycoord, 566, 1, K::ByteNumber),
        T(eec, 567, 1, K::FlagByte),
        T(unshownfour, 568, 4, kUnshown),
        T(city, 572, 35, K::Text),
        T(stadium, 607, 35, K::Text),
        T(capacity, 642, 4, K::FourByte),
        T(seating, 646, 4, K::FourByte),
        T(following, 650, 1, K::ByteNumber),
        T(Reputation, 651, 1, K::ByteNumber),
        T(Blend, 652, 1, K::ByteNumber),
        T(formation, 653, 10, K::Text),
        T(style, 663, 10, K::Text),
        T(homeT, 673, 15, K::Text),
        T(homeb, 688, 15, K::Text),
        T(awayt, 703, 15, K::Text),
        T(awayb, 718, 15, K::Text),
        T(currdiv, 733, 15, K::Text),
        T(lastdiv, 748, 15, K::Text),
        T(position, 763, 1, K::ByteNumber),
        T(cash, 764, 4, K::FourByte),
        T(lstd, 768, 1, K::ByteNumber),
        T(u21, 769, 1, K::FlagByte),
        T(bteam, 770, 1, K::FlagByte),
        T(essential, 771, 1, K::FlagByte),
        T(transfersys, 772, 1, K::ByteNumber),
        T(unshowntail, 773, 3, kUnshown),
    };
#undef T
    return fields;
}

#undef FIELD

// The record type appears only in the return type, so a caller has to name it, as in
// randomRaw<PlayerRecord>(seed).
template <class Record> typename Record::Raw randomRaw(std::uint32_t seed) {
    // The standard fixes the sequence of mt19937 for a given seed, so a failing seed fails with
    // the same bytes everywhere.
    std::mt19937 engine(seed);
    typename Record::Raw raw;
    for (auto& byte : raw) {
        byte = std::uint8_t(engine() & 0xFF);
    }
    return raw;
}

// Every documented field: set alone to a marker it lands on exactly its bytes of the file record,
// and read from a file record it takes exactly those bytes.
template <class Record>
void checkFieldsLandAtTheirOffsets(const std::vector<DocumentedField<Record>>& layout) {
    // The offset at which the next field has to begin. A gap or an overlap in the table fails at
    // the first field after it.
    int next = 0;
    for (const auto& field : layout) {
        REQUIRE_MESSAGE(field.offset == next, field.name); // back to back, in file order
        next += field.width;

        // Value-initialised, so every byte outside the marked field is expected to come out as
        // 0x00.
        Record record{};
        std::span<std::uint8_t> member = field.bytes(record);
        // Compares the real size of the struct member with the documented width, before the loops
        // below rely on the two being equal.
        REQUIRE_MESSAGE(int(member.size()) == field.width, field.name);
        std::fill(member.begin(), member.end(), std::uint8_t{0xA5});
        const typename Record::Raw raw = record.toBytes();
        // Goes over the whole record and not just the field, so a byte that also lands somewhere
        // else is found. For firstname, bytes 4 to 33 must be 0xA5 and all others zero.
        for (int i = 0; i < int(Record::width); ++i) {
            const bool inside = i >= field.offset && i < field.offset + field.width;
            REQUIRE_MESSAGE(raw[std::size_t(i)] == (inside ? 0xA5 : 0x00), std::string(field.name)
                                                                               << ": byte " << i);
        }

        typename Record::Raw fileBytes{};
        for (int i = 0; i < field.width; ++i) {
            // Numbering the bytes shows a field read in the wrong order or shifted by one, which a
            // single repeated marker would not. It starts at 1 because the rest is zero. In fields
            // longer than 255 bytes the numbers wrap round, and the check below wraps in the same
            // way.
            fileBytes[std::size_t(field.offset + i)] = std::uint8_t(i + 1);
        }
        Record decoded = Record::fromBytes(fileBytes);
        std::span<std::uint8_t> got = field.bytes(decoded);
        for (int i = 0; i < field.width; ++i) {
            REQUIRE_MESSAGE(got[std::size_t(i)] == std::uint8_t(i + 1), std::string(field.name)
                                                                            << ": byte " << i);
        }
    }
    // The fields together must fill the record exactly, so bytes missing at the end of the table
    // are noticed as well.
    REQUIRE_EQ(next, int(Record::width));
}

// The control table of a record kind has exactly the shown fields, with their documented
// offsets, widths and kinds.
template <class Record>
void checkControlTable(const std::vector<DocumentedField<Record>>& layout,
                       std::span<const FieldSpec> table) {
    // Counts the documented fields that have a control, for the comparison of sizes at the end.
    std::size_t shown = 0;
    for (const auto& field : layout) {
        const auto entry = std::find_if(table.begin(), table.end(),
                                        [&](const FieldSpec& f) { return f.name == field.name; });
        // Bytes without a control must have no entry, otherwise they could be shown and changed
        // like any other field.
        if (!field.kind) {
            REQUIRE_MESSAGE(entry == table.end(), field.name);
            continue;
        }
        ++shown;
        REQUIRE_MESSAGE(entry != table.end(), field.name);
        REQUIRE_MESSAGE(entry->offset == field.offset, field.name);
        REQUIRE_MESSAGE(entry->width == field.width, field.name);
        REQUIRE_MESSAGE(entry->kind == *field.kind, field.name);
        REQUIRE_MESSAGE(!entry->caption.empty(), field.name);
    }
    // The loop finds entries that are missing or wrong but not ones too many. With every shown
    // field found, an equal count rules out an undocumented or a doubled entry.
    REQUIRE_EQ(table.size(), shown);
}

// Keeps the order of the table, so comparing the result with a list checks the order as well as
// the names.
std::vector<std::string> namesOf(std::span<const FieldSpec> fields) {
    std::vector<std::string> names;
    for (const FieldSpec& field : fields) {
        names.emplace_back(field.name);
    }
    return names;
}

// Built with an explicit size, so NULs inside the field are kept and take part in the comparison.
std::string asBytes(std::span<const std::uint8_t> field) {
    return std::string(reinterpret_cast<const char*>(field.data()), field.size());
}

} // namespace

TEST_CASE("playerFieldsLandAtTheirOffsets") {
    checkFieldsLandAtTheirOffsets(playerLayout());
}

TEST_CASE("teamFieldsLandAtTheirOffsets") {
    checkFieldsLandAtTheirOffsets(teamLayout());
}

// Decoding and encoding again must return every byte, including those no control shows and those
// behind the NUL of a text. Random bytes make a conversion that tidies up a field fail. The
// settings record has no layout table here, so this round trip is what covers it.
TEST_CASE("recordsConvertByteForByte") {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const PlayerRecord::Raw player = randomRaw<PlayerRecord>(seed);
        REQUIRE(PlayerRecord::fromBytes(player).toBytes() == player);
        const TeamRecord::Raw team = randomRaw<TeamRecord>(seed);
        REQUIRE(TeamRecord::fromBytes(team).toBytes() == team);
        const SettingsRecord::Raw settings = randomRaw<SettingsRecord>(seed);
        REQUIRE(SettingsRecord::fromBytes(settings).toBytes() == settings);
    }

    // A few fields by name, from a record of random bytes.
    const PlayerRecord::Raw raw = randomRaw<PlayerRecord>(99);
    // The round trip alone would also succeed if two fields were swapped in both directions, so
    // some members are compared with fixed places in the file bytes.
    const PlayerRecord player = PlayerRecord::fromBytes(raw);
    REQUIRE_EQ(player.caps, raw[104]);
    REQUIRE_EQ(player.unshown1, raw[185]);
    REQUIRE_EQ(player.unshown4, raw[190]);
    REQUIRE_EQ(player.technique, raw[214]);
    const TeamRecord::Raw teamRaw = randomRaw<TeamRecord>(99);
    const TeamRecord team = TeamRecord::fromBytes(teamRaw);
    REQUIRE_EQ(team.cash[0], teamRaw[764]);
    REQUIRE_EQ(team.cash[3], teamRaw[767]);
    REQUIRE_EQ(team.unshowntail[0], teamRaw[773]);
    REQUIRE_EQ(team.unshowntail[2], teamRaw[775]);
    // The last byte of the block: it starts at 74, and 74 + 419 = 493.
    REQUIRE_EQ(team.unshownblock[419], teamRaw[493]);
}

TEST_CASE("controlTablesMatchTheLayout") {
    checkControlTable(playerLayout(), playerFields());
    checkControlTable(teamLayout(), teamFields());
}

// The save converts the boxes in this order and reports the first that fails.
TEST_CASE("saveOrder") {
    // This order is not that of the file: dob comes before datejoined here, although it lies
    // behind it in the record. Reordering the field table therefore changes which failing box is
    // reported first, even when all offsets stay right.
    const std::vector<std::string> player = {
        "Playerid",   "firstname", "lastname",    "nation",      "caps",        "goals",
        "club",       "dob",       "datejoined",  "contract",    "age",         "goaltick",
        "sweeptick",  "deftick",   "anchortick",  "midtick",     "supporttick", "atttick",
        "righttick",  "lefttick",  "centraltick", "Ability",     "potential",   "adaptability",
        "aggression", "bigocc",    "character",   "consistancy", "creativity",  "determination",
        "dirtyness",  "dribbling", "flair",       "heading",     "influence",   "injury",
        "marking",    "offball",   "pace",        "passing",     "position",    "setpieces",
        "shooting",   "stamina",   "strength",    "tackling",    "technique"};
    REQUIRE_EQ(namesOf(playerFields()), player);

    // The four-byte numbers come first, followed by the texts, the flags and then the byte
    // numbers, whatever their places in the record.
    const std::vector<std::string> team = {
        "teamid", "capacity",  "seating",    "cash",      "lteamname", "steamname", "stadium",
        "nation", "region",    "city",       "formation", "style",     "currdiv",   "lastdiv",
        "homeb",  "homeT",     "awayb",      "awayt",     "essential", "eec",       "u21",
        "bteam",  "following", "Reputation", "Blend",     "xcoord",    "ycoord",    "position",
        "lstd",   "developed", "transfersys"};
    REQUIRE_EQ(namesOf(teamFields()), team);
}

TEST_CASE("searchFields") {
    REQUIRE_EQ(namesOf(playerSearchFields()),
               std::vector<std::string>({"club", "firstname", "lastname", "nation"}));
    REQUIRE_EQ(namesOf(teamSearchFields()), std::vector<std::string>({"lteamname", "steamname"}));
    // The search tables must agree with the full table on where a field lies, or a search would
    // look at other bytes than the screens show.
    for (const FieldSpec& field : playerSearchFields()) {
        REQUIRE_EQ(field.offset, fieldNamed(playerFields(), field.name).offset);
        REQUIRE_EQ(field.width, fieldNamed(playerFields(), field.name).width);
    }
    for (const FieldSpec& field : teamSearchFields()) {
        REQUIRE_EQ(field.offset, fieldNamed(teamFields(), field.name).offset);
        REQUIRE_EQ(field.width, fieldNamed(teamFields(), field.name).width);
    }
}

// Reads each field with textOf and writes the text back with setText. The saved bytes equal the
// stored ones only if nothing but NULs followed the first NUL, because setText fills the rest of
// the field with zeros.
TEST_CASE("textField") {
    struct Row {
        std::string name;
        std::string stored;
        std::string shown;
        std::string savedBack;
    };
    std::vector<Row> rows;

    const auto padded = [](std::string bytes, std::size_t width) {
        bytes.resize(width, '\0');
        return bytes;
    };
    rows.push_back(
        {"text then NULs", padded("Smith", 30), std::string("Smith"), padded("Smith", 30)});
    // The 11 bytes hold "Smith", a NUL and five more bytes. Those five are neither shown nor kept
    // when the text is written back.
    rows.push_back({"other bytes after the first NUL",
                    padded(std::string("Smith\0zq\x01 x", 11), 30), std::string("Smith"),
                    padded("Smith", 30)});
    rows.push_back(
        {"AB NUL CD", padded(std::string("AB\0CD", 5), 35), std::string("AB"), padded("AB", 35)});
    // These 30 characters fill the field, so there is no NUL to stop at; the reading has to end
    // with the span and the writing must not add one.
    rows.push_back({"full width, no NUL", std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"),
                    std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"),
                    std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")});
    // A NUL in front makes the text empty, and writing the empty text back clears "Smith" from the
    // field.
    rows.push_back({"begins with NUL", padded(std::string("\0Smith", 6), 30), std::string(),
                    std::string(30, '\0')});
    // Spaces belong to the text and are not trimmed, neither in front nor behind.
    rows.push_back({"leading and trailing spaces", padded("  Ann  ", 30), std::string("  Ann  "),
                    padded("  Ann  ", 30)});
    rows.push_back(
        {"spaces to full width", std::string(10, ' '), std::string(10, ' '), std::string(10, ' ')});
    // At this level the text keeps the stored bytes as they are: 0xF1 stays one byte and is not
    // turned into UTF-8.
    rows.push_back({"8-bit letters", padded("Mu\xF1oz \xC9lo\xEFse \x8A", 35),
                    std::string("Mu\xF1oz \xC9lo\xEFse \x8A"),
                    padded("Mu\xF1oz \xC9lo\xEFse \x8A", 35)});
    rows.push_back({"all zero", std::string(13, '\0'), std::string(), std::string(13, '\0')});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const std::string stored = row.stored;
            const std::string shown = row.shown;
            const std::string savedBack = row.savedBack;

            std::vector<std::uint8_t> field(stored.begin(), stored.end());
            // The text is a string of its own, so writing into the same field below does not
            // change it on the way.
            const std::string text = textOf(std::span<const std::uint8_t>(field));
            REQUIRE_EQ(text, shown);

            setText(std::span<std::uint8_t>(field), text);
            REQUIRE_EQ(asBytes(field), savedBack);
        }
    }
}

// Writes into fields of several widths, with texts shorter than, equal to and longer than the
// field. A text of the full width gets no closing NUL, and a longer one is cut without an error.
TEST_CASE("settingText") {
    struct Row {
        std::string name;
        int width;
        std::string text;
        std::string stored;
    };
    std::vector<Row> rows;

    rows.push_back({"shorter", 10, std::string("4-4-2"), std::string("4-4-2\0\0\0\0\0", 10)});
    rows.push_back({"exactly the width: no NUL", 5, std::string("Rover"), std::string("Rover")});
    rows.push_back({"longer: cut to the width", 5, std::string("Rovers"), std::string("Rover")});
    rows.push_back({"31 characters into 30", 30, std::string(31, 'x'), std::string(30, 'x')});
    rows.push_back({"empty", 4, std::string(""), std::string(4, '\0')});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const int width = row.width;
            const std::string text = row.text;
            const std::string stored = row.stored;

            // Filled with 0xEE and not zero, so a byte that setText fails to clear shows up in the
            // comparison.
            std::vector<std::uint8_t> field(std::size_t(width), 0xEE);
            setText(std::span<std::uint8_t>(field), std::string_view(text));
            REQUIRE_EQ(asBytes(field), stored);

            // An empty view may carry no data pointer at all.
            std::fill(field.begin(), field.end(), std::uint8_t{0xEE});
            setText(std::span<std::uint8_t>(field), std::string_view());
            REQUIRE_EQ(asBytes(field), std::string(width, '\0'));
        }
    }
}
