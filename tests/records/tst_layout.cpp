// The byte layouts of the player and team records, text fields, and the tables that bind the
// screens' controls to the fields.

#include "records/records.h"

#include <QtTest>

#include <functional>
#include <random>
#include <vector>

using namespace velmaro;

namespace {

// One field of a record as the file format documents it: name, offset, width, and how the
// screens show it (nothing for bytes that no control shows).
template <class Record> struct DocumentedField {
    const char* name;
    int offset;
    int width;
    std::optional<FieldKind> kind;
    std::function<std::span<std::uint8_t>(Record&)> bytes;
};

template <class T> std::span<std::uint8_t> memberBytes(T& member) {
    return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&member), sizeof member);
}

#define FIELD(Record, name, offset, width, kind)                                                   \
    DocumentedField<Record> {                                                                      \
#name, offset, width, kind, [](Record & r) { return memberBytes(r.name); }                 \
    }

using K = FieldKind;
constexpr std::optional<FieldKind> kUnshown;

const std::vector<DocumentedField<PlayerRecord>>& playerLayout() {
#define P(name, offset, width, kind) FIELD(PlayerRecord, name, offset, width, kind)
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

template <class Record> typename Record::Raw randomRaw(std::uint32_t seed) {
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
    int next = 0;
    for (const auto& field : layout) {
        QVERIFY2(field.offset == next, field.name); // back to back, in file order
        next += field.width;

        Record record{};
        std::span<std::uint8_t> member = field.bytes(record);
        QVERIFY2(int(member.size()) == field.width, field.name);
        std::fill(member.begin(), member.end(), std::uint8_t{0xA5});
        const typename Record::Raw raw = record.toBytes();
        for (int i = 0; i < int(Record::width); ++i) {
            const bool inside = i >= field.offset && i < field.offset + field.width;
            QVERIFY2(raw[std::size_t(i)] == (inside ? 0xA5 : 0x00),
                     qPrintable(QStringLiteral("%1: byte %2").arg(field.name).arg(i)));
        }

        typename Record::Raw fileBytes{};
        for (int i = 0; i < field.width; ++i) {
            fileBytes[std::size_t(field.offset + i)] = std::uint8_t(i + 1);
        }
        Record decoded = Record::fromBytes(fileBytes);
        std::span<std::uint8_t> got = field.bytes(decoded);
        for (int i = 0; i < field.width; ++i) {
            QVERIFY2(got[std::size_t(i)] == std::uint8_t(i + 1),
                     qPrintable(QStringLiteral("%1: byte %2").arg(field.name).arg(i)));
        }
    }
    QCOMPARE(next, int(Record::width));
}

// The control table of a record kind has exactly the shown fields, with their documented
// offsets, widths and kinds.
template <class Record>
void checkControlTable(const std::vector<DocumentedField<Record>>& layout,
                       std::span<const FieldSpec> table) {
    std::size_t shown = 0;
    for (const auto& field : layout) {
        const auto entry = std::find_if(table.begin(), table.end(),
                                        [&](const FieldSpec& f) { return f.name == field.name; });
        if (!field.kind) {
            QVERIFY2(entry == table.end(), field.name);
            continue;
        }
        ++shown;
        QVERIFY2(entry != table.end(), field.name);
        QVERIFY2(entry->offset == field.offset, field.name);
        QVERIFY2(entry->width == field.width, field.name);
        QVERIFY2(entry->kind == *field.kind, field.name);
        QVERIFY2(!entry->caption.empty(), field.name);
    }
    QCOMPARE(table.size(), shown);
}

QStringList namesOf(std::span<const FieldSpec> fields) {
    QStringList names;
    for (const FieldSpec& field : fields) {
        names << QString::fromLatin1(field.name.data(), qsizetype(field.name.size()));
    }
    return names;
}

QByteArray asBytes(std::span<const std::uint8_t> field) {
    return QByteArray(reinterpret_cast<const char*>(field.data()), qsizetype(field.size()));
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT

private slots:
    void playerFieldsLandAtTheirOffsets() { checkFieldsLandAtTheirOffsets(playerLayout()); }
    void teamFieldsLandAtTheirOffsets() { checkFieldsLandAtTheirOffsets(teamLayout()); }
    void recordsConvertByteForByte();
    void controlTablesMatchTheLayout();
    void saveOrder();
    void searchFields();
    void textField_data();
    void textField();
    void settingText_data();
    void settingText();
};

void TestLayout::recordsConvertByteForByte() {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const PlayerRecord::Raw player = randomRaw<PlayerRecord>(seed);
        QVERIFY(PlayerRecord::fromBytes(player).toBytes() == player);
        const TeamRecord::Raw team = randomRaw<TeamRecord>(seed);
        QVERIFY(TeamRecord::fromBytes(team).toBytes() == team);
        const SettingsRecord::Raw settings = randomRaw<SettingsRecord>(seed);
        QVERIFY(SettingsRecord::fromBytes(settings).toBytes() == settings);
    }

    // A few fields by name, from a record of random bytes.
    const PlayerRecord::Raw raw = randomRaw<PlayerRecord>(99);
    const PlayerRecord player = PlayerRecord::fromBytes(raw);
    QCOMPARE(player.caps, raw[104]);
    QCOMPARE(player.unshown1, raw[185]);
    QCOMPARE(player.unshown4, raw[190]);
    QCOMPARE(player.technique, raw[214]);
    const TeamRecord::Raw teamRaw = randomRaw<TeamRecord>(99);
    const TeamRecord team = TeamRecord::fromBytes(teamRaw);
    QCOMPARE(team.cash[0], teamRaw[764]);
    QCOMPARE(team.cash[3], teamRaw[767]);
    QCOMPARE(team.unshowntail[0], teamRaw[773]);
    QCOMPARE(team.unshowntail[2], teamRaw[775]);
    QCOMPARE(team.unshownblock[419], teamRaw[493]);
}

void TestLayout::controlTablesMatchTheLayout() {
    checkControlTable(playerLayout(), playerFields());
    checkControlTable(teamLayout(), teamFields());
}

// The save converts the boxes in this order and reports the first that fails.
void TestLayout::saveOrder() {
    const QStringList player = {
        "Playerid",   "firstname", "lastname",    "nation",      "caps",        "goals",
        "club",       "dob",       "datejoined",  "contract",    "age",         "goaltick",
        "sweeptick",  "deftick",   "anchortick",  "midtick",     "supporttick", "atttick",
        "righttick",  "lefttick",  "centraltick", "Ability",     "potential",   "adaptability",
        "aggression", "bigocc",    "character",   "consistancy", "creativity",  "determination",
        "dirtyness",  "dribbling", "flair",       "heading",     "influence",   "injury",
        "marking",    "offball",   "pace",        "passing",     "position",    "setpieces",
        "shooting",   "stamina",   "strength",    "tackling",    "technique"};
    QCOMPARE(namesOf(playerFields()), player);

    const QStringList team = {
        "teamid", "capacity",  "seating",    "cash",      "lteamname", "steamname", "stadium",
        "nation", "region",    "city",       "formation", "style",     "currdiv",   "lastdiv",
        "homeb",  "homeT",     "awayb",      "awayt",     "essential", "eec",       "u21",
        "bteam",  "following", "Reputation", "Blend",     "xcoord",    "ycoord",    "position",
        "lstd",   "developed", "transfersys"};
    QCOMPARE(namesOf(teamFields()), team);
}

void TestLayout::searchFields() {
    QCOMPARE(namesOf(playerSearchFields()),
             QStringList({"club", "firstname", "lastname", "nation"}));
    QCOMPARE(namesOf(teamSearchFields()), QStringList({"lteamname", "steamname"}));
    for (const FieldSpec& field : playerSearchFields()) {
        QCOMPARE(field.offset, fieldNamed(playerFields(), field.name).offset);
        QCOMPARE(field.width, fieldNamed(playerFields(), field.name).width);
    }
    for (const FieldSpec& field : teamSearchFields()) {
        QCOMPARE(field.offset, fieldNamed(teamFields(), field.name).offset);
        QCOMPARE(field.width, fieldNamed(teamFields(), field.name).width);
    }
}

// What a stored field shows, and what a save of the unchanged text writes back.
void TestLayout::textField_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QByteArray>("savedBack");

    const auto padded = [](QByteArray bytes, int width) {
        return bytes.leftJustified(width, '\0', true);
    };
    QTest::newRow("text then NULs")
        << padded("Smith", 30) << QByteArray("Smith") << padded("Smith", 30);
    QTest::newRow("other bytes after the first NUL")
        << padded(QByteArray("Smith\0zq\x01 x", 11), 30) << QByteArray("Smith")
        << padded("Smith", 30);
    QTest::newRow("AB NUL CD") << padded(QByteArray("AB\0CD", 5), 35) << QByteArray("AB")
                               << padded("AB", 35);
    QTest::newRow("full width, no NUL") << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")
                                        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")
                                        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    QTest::newRow("begins with NUL")
        << padded(QByteArray("\0Smith", 6), 30) << QByteArray() << QByteArray(30, '\0');
    QTest::newRow("leading and trailing spaces")
        << padded("  Ann  ", 30) << QByteArray("  Ann  ") << padded("  Ann  ", 30);
    QTest::newRow("spaces to full width")
        << QByteArray(10, ' ') << QByteArray(10, ' ') << QByteArray(10, ' ');
    QTest::newRow("8-bit letters")
        << padded("Mu\xF1oz \xC9lo\xEFse \x8A", 35) << QByteArray("Mu\xF1oz \xC9lo\xEFse \x8A")
        << padded("Mu\xF1oz \xC9lo\xEFse \x8A", 35);
    QTest::newRow("all zero") << QByteArray(13, '\0') << QByteArray() << QByteArray(13, '\0');
}

void TestLayout::textField() {
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, shown);
    QFETCH(QByteArray, savedBack);

    std::vector<std::uint8_t> field(stored.begin(), stored.end());
    const std::string text = textOf(std::span<const std::uint8_t>(field));
    QCOMPARE(QByteArray::fromStdString(text), shown);

    setText(std::span<std::uint8_t>(field), text);
    QCOMPARE(asBytes(field), savedBack);
}

// Setting a field from a text: the text cut to the width, then NUL bytes, whatever was there.
void TestLayout::settingText_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("shorter") << 10 << QByteArray("4-4-2") << QByteArray("4-4-2\0\0\0\0\0", 10);
    QTest::newRow("exactly the width: no NUL") << 5 << QByteArray("Rover") << QByteArray("Rover");
    QTest::newRow("longer: cut to the width") << 5 << QByteArray("Rovers") << QByteArray("Rover");
    QTest::newRow("31 characters into 30") << 30 << QByteArray(31, 'x') << QByteArray(30, 'x');
    QTest::newRow("empty") << 4 << QByteArray("") << QByteArray(4, '\0');
}

void TestLayout::settingText() {
    QFETCH(int, width);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, stored);

    std::vector<std::uint8_t> field(std::size_t(width), 0xEE);
    setText(std::span<std::uint8_t>(field),
            std::string_view(text.constData(), std::size_t(text.size())));
    QCOMPARE(asBytes(field), stored);

    // An empty view may carry no data pointer at all.
    std::fill(field.begin(), field.end(), std::uint8_t{0xEE});
    setText(std::span<std::uint8_t>(field), std::string_view());
    QCOMPARE(asBytes(field), QByteArray(width, '\0'));
}

QTEST_APPLESS_MAIN(TestLayout)
#include "tst_layout.moc"
