// The browser's rows without the window: sort order against a plain comparison sort, each kind of
// filter, the team of a club, hostile files and the CSV of the rows shown.

#include "browser/browsertesting.h"
#include "browser/rosterdata.h"
#include "exchange/transfer.h"
#include "records/charset.h"
#include "records/collation.h"
#include "records/fieldrules.h"

#include <QFile>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>

using namespace velmaro;
using namespace velmaro::browser;
using namespace velmaro::testing;

// Checks what rowsOf, TeamIndex and exportCsv give for data files written into a DataDir. Helpers
// build random or hand-made records, which are written to a file and read back through the code
// under test, and the result is compared with one worked out from the file's bytes, written out in
// a data row or made by the exchange export. A function ending in _data gives the rows that the
// test of the same name fetches one at a time. Each test makes its own DataDir, so no test depends
// on the files of another. The types declared to the meta-type system here are those that data
// rows carry beyond Qt's own.
Q_DECLARE_METATYPE(velmaro::RecordKind)
Q_DECLARE_METATYPE(std::vector<velmaro::browser::Condition>)
Q_DECLARE_METATYPE(std::vector<std::uint32_t>)

namespace {

// Texts over a few letters of both cases, with accents and ß (record bytes), so that many share
// their beginning or differ only in case or accent.
std::string shortText(std::mt19937& random, std::size_t width) {
    // Eight record bytes, so random() % 8 reaches each of them and never the NUL that closes the
    // literal.
    static const char letters[] = "aAbB\xE4\xC4\xDFs";
    // Lengths run from 0 to 11, so empty texts turn up as well. A field narrower than that caps
    // the length, and a text as long as its field leaves no room for a NUL.
    const std::size_t length = std::min<std::size_t>(random() % 12, width);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(letters[random() % 8]);
    }
    return text;
}

// Fills the whole record with random bytes first and then writes again just the fields whose bytes
// need a form: texts and flags. Number fields keep their random bytes, so they range over all that
// their width can hold. The order matters, since a later fill would destroy the texts.
template <class Record> Record randomRecord(std::mt19937& random, RecordKind kind) {
    typename Record::Raw raw;
    for (auto& byte : raw) {
        byte = std::uint8_t(random());
    }
    for (const FieldSpec& field : fieldsOf(kind)) {
        std::span<std::uint8_t> bytes(raw.data() + field.offset, field.width);
        if (field.kind == FieldKind::Text) {
            // After the NUL that ends the text, bytes of no meaning.
            const std::string text = shortText(random, field.width);
            setText(bytes, text);
            // Starts one past the NUL: for "aB" the text takes bytes 0 and 1, the NUL is byte 2
            // and the noise begins at 3. Code that compares the whole field instead of the text
            // would then tell equal texts apart.
            for (std::size_t i = text.size() + 1; i < bytes.size(); ++i) {
                bytes[i] = std::uint8_t(random());
            }
        } else if (field.kind == FieldKind::PositionFlag || field.kind == FieldKind::FlagByte) {
            // Values 0 to 3, so that flags hold more than a plain 0 and 1. A wholly random byte
            // would rarely be 0 or 1.
            bytes[0] = std::uint8_t(random() % 4);
        }
    }
    return Record::fromBytes(raw);
}

// Many players (more than 65536): all but a few of their ids within a few thousand of each other
// (so many ids are shared), those few at the ends of what four bytes can hold; more than 65536
// distinct last names, some of them again in another case.
std::vector<PlayerRecord> manyPlayers(std::mt19937& random) {
    // The first 66000 players each get a name of their own. The last 4000 draw one of those
    // numbers again.
    constexpr int kNames = 66000;
    std::vector<PlayerRecord> players;
    for (int n = 0; n < 70000; ++n) {
        PlayerRecord p = randomRecord<PlayerRecord>(random, RecordKind::Player);
        // There are 23 * 128 = 2944 different ids here for 70000 players, so about 24 share each
        // one and the order of ties is put to the test.
        p.Playerid = {0, 64, std::uint8_t(random() % 23), std::uint8_t(random() % 128)};
        // True for n = 0, 9973, 19946 and so on up to 69811, eight players in all. The four odd
        // ones get the highest id and the four even ones the lowest, so the extremes have ties
        // too.
        if (n % 9973 == 0) {
            p.Playerid = n % 2 ? FourBytes{255, 255, 255, 255} : FourBytes{0, 0, 0, 0};
        }
        std::string last;
        // Writes the number in base 26, lowest digit first, as four letters: 27 gives "bbaa" when
        // every letter falls in lower case. Four digits reach 456975, so numbers below 66000 never
        // share a name, even with case ignored. The case of each letter is drawn anew, so a number
        // drawn again mostly comes back in another case.
        for (int name = n < kNames ? n : int(random() % kNames); last.size() < 4; name /= 26) {
            last.push_back(char((random() % 2 ? 'a' : 'A') + name % 26));
        }
        setText(p.lastname, last);
        players.push_back(p);
    }
    return players;
}

// Copies one record's bytes out of a file held in memory. Nothing is checked against the file's
// size, so n must be below wholeRecords() for that file.
std::vector<std::uint8_t> recordIn(const QByteArray& file, RecordKind kind, std::int64_t n) {
    const auto at = file.constData() + recordOffset(kind, n);
    return {at, at + recordWidth(kind)};
}

// The byte number the sort tests keep records by.
const FieldSpec& keptBy(RecordKind kind) {
    // Both fields are one byte wide and random in these records, so a limit of 128 keeps about
    // half of the records, 0 keeps all and 256 keeps none. expectedOrder() and the query's
    // condition both ask here, which keeps the two sides on the same field.
    return fieldNamed(fieldsOf(kind), kind == RecordKind::Player ? "caps" : "following");
}

// What a plain comparison sort of the shown texts gives, of the records whose keptBy() number is
// at least `keptFrom` (all when it is negative).
std::vector<std::uint32_t> expectedOrder(const QByteArray& file, const QByteArray& teamsFile,
                                         RecordKind kind, const Column& column, bool descending,
                                         int keptFrom) {
    // Counts whole records only, so bytes after the last one take no part in the expected order.
    const std::int64_t count = wholeRecords(kind, file.size());
    struct Key {
        std::uint32_t number;
        std::int64_t value;
        std::string text;
    };
    std::vector<Key> keys;
    for (std::int64_t n = 0; n < count; ++n) {
        const auto record = recordIn(file, kind, n);
        // Dropping records before the sort leaves the others with their own record numbers, which
        // is what a filtered query has to return.
        if (keptFrom >= 0 && std::stoll(fieldText(keptBy(kind), record)) < keptFrom) {
            continue;
        }
        // Each column fills either the value or the text, and the comparison below picks one by
        // isText(). The number stays the place in the file.
        Key key{std::uint32_t(n), 0, {}};
        if (column.kind == ColumnKind::RecordNumber) {
            key.value = n;
        } else if (column.kind == ColumnKind::Field && column.isText()) {
            key.text = textOf(std::span<const std::uint8_t>(record.data() + column.field->offset,
                                                            column.field->width));
        } else if (column.kind == ColumnKind::Field) {
            // Read through the field's text into 64 bits, because a four-byte number such as
            // 4294967295 does not fit a signed 32-bit one.
            key.value = std::stoll(fieldText(*column.field, record));
        } else {
            // The first team whose long name is the club, by a walk through the teams.
            const std::string club = textOf(std::span<const std::uint8_t>(record.data() + 106, 35));
            // Stays -1 for an empty club or one that no team bears. As team numbers start at 0,
            // such players come first in ascending order and last in descending.
            key.value = -1;
            for (std::int64_t t = 0;
                 !club.empty() && t < wholeRecords(RecordKind::Team, teamsFile.size()); ++t) {
                const auto team = recordIn(teamsFile, RecordKind::Team, t);
                if (textOf(std::span<const std::uint8_t>(team.data() + 4, 35)) == club) {
                    key.value = t;
                    // Stopping at the first match decides between teams of the same name: the
                    // lowest record number wins.
                    break;
                }
            }
            // The name column sorts by the club only when a team was found. A club without a team
            // counts as an empty text, so it ties with players who have no club at all.
            if (column.kind == ColumnKind::TeamName) {
                key.text = key.value >= 0 ? club : std::string();
            }
        }
        keys.push_back(std::move(key));
    }
    // Must be stable, because ties keep record order in both directions. Descending therefore
    // swaps the two sides of the comparison instead of reversing the result: values 5, 7, 5 in
    // records 0, 1, 2 give 1, 0, 2, while a reversed ascending order would give 1, 2, 0.
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const bool text = column.isText();
        if (descending) {
            return text ? collation::less(b.text, a.text) : b.value < a.value;
        }
        return text ? collation::less(a.text, b.text) : a.value < b.value;
    });
    std::vector<std::uint32_t> order;
    for (const Key& key : keys) {
        order.push_back(key.number);
    }
    return order;
}

// Finds the column by its caption, so the data rows don't depend on column positions. The upper
// bound matters to Between and stays 0 for the other comparisons used here.
Condition condition(RecordKind kind, const std::string& caption, Compare compare,
                    std::int64_t value, std::int64_t upper = 0) {
    return {columnCaptioned(kind, caption), compare, value, upper};
}

// Starts from samplePlayer(n) and replaces the fields that the filter rows ask about. The three
// numbers are stored as bytes, so they must lie within 0 to 255. Texts are given as record bytes,
// not as UTF-8.
PlayerRecord player(int n, const char* first, const char* last, const char* nation,
                    const char* club, int caps, int goaltick, int ability) {
    PlayerRecord p = samplePlayer(n);
    setText(p.firstname, first);
    setText(p.lastname, last);
    setText(p.nation, nation);
    setText(p.club, club);
    p.caps = std::uint8_t(caps);
    p.goaltick = std::uint8_t(goaltick);
    p.Ability = std::uint8_t(ability);
    return p;
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared, and pairs each one with
// the slot of the same name ending in _data. A new test has to be declared here to be run.
class QueryTest : public QObject {
    Q_OBJECT

private slots:
    void sortsAsAComparisonSort_data();
    void sortsAsAComparisonSort();
    void sortsNamesAsPeopleReadThem_data();
    void sortsNamesAsPeopleReadThem();
    void filters_data();
    void filters();
    void teamOfAClub();
    void teamColumnsAsTheScreenShowsThem();
    void hostileFiles_data();
    void hostileFiles();
    void csvOfTheRowsShown();
    void exportNeverWritesOverADataFile();
    void exportIsTheCommandLineToolsExport_data();
    void exportIsTheCommandLineToolsExport();
};

void QueryTest::sortsAsAComparisonSort_data() {
    QTest::addColumn<RecordKind>("kind");
    // The limit handed to rowsOf() on how many different texts are ranked before it sorts by first
    // letters instead. The order must come out the same on either side of it, so the small limits
    // run the same data down the other path.
    QTest::addColumn<int>("distinctTexts");
    QTest::addColumn<bool>("many");
    // Negative means no condition at all, while 0 means a condition that every record meets. The
    // order expected is the same, but the second goes through the filter.
    QTest::addColumn<int>("keptFrom");
    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    const int all = int(kDistinctTexts);
    QTest::newRow("players") << P << all << false << -1;
    QTest::newRow("players, texts by their first letters") << P << 3 << false << -1;
    QTest::newRow("teams") << T << all << false << -1;
    QTest::newRow("teams, texts by their first letters") << T << 3 << false << -1;
    QTest::newRow("players, about half kept") << P << all << false << 128;
    QTest::newRow("players, about half kept, texts by their first letters")
        << P << 3 << false << 128;
    QTest::newRow("teams, about half kept") << T << all << false << 128;
    QTest::newRow("players, every one kept by a condition") << P << all << false << 0;
    QTest::newRow("players, none kept") << P << all << false << 256;
    QTest::newRow("many players") << P << all << true << -1;
    // The many players have at least 66000 different last names, and names drawn again in another
    // case add to them, so this limit is passed late, after most texts have been met.
    QTest::newRow("many players, texts by their first letters after 66000")
        << P << 66000 << true << -1;
    QTest::newRow("many players, about half kept") << P << all << true << 128;
}

// Every column, both ways, over records of random bytes whose texts share beginnings and differ
// in case and accents: numbers as numbers (four-byte numbers beyond 32 bits included), texts in
// their collation (records/collation.h), ties in record order, players without a team first; of
// every record, or of those a condition keeps. Many players: the ids, the last names and the teams.
void QueryTest::sortsAsAComparisonSort() {
    QFETCH(RecordKind, kind);
    QFETCH(int, distinctTexts);
    QFETCH(bool, many);
    QFETCH(int, keptFrom);
    // A fixed seed gives the same records on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    DataDir data;
    std::vector<TeamRecord> teams;
    for (int t = 0; t < 12; ++t) {
        TeamRecord team = randomRecord<TeamRecord>(random, RecordKind::Team);
        // Teams 3, 7 and 11 share the name "aBab", so a lookup has duplicates to choose from and
        // must settle on the first.
        setText(team.lteamname, t % 4 == 3 ? std::string("aBab") : shortText(random, 35));
        teams.push_back(team);
    }
    data.write(teams);
    if (kind == RecordKind::Player) {
        // With the 300 players added below, the large file holds 70300 records, so record numbers
        // go beyond what 16 bits can hold.
        std::vector<PlayerRecord> players =
            many ? manyPlayers(random) : std::vector<PlayerRecord>();
        for (int n = 0; n < 300; ++n) {
            PlayerRecord p = randomRecord<PlayerRecord>(random, kind);
            // Every second player takes the name of an existing team, with the odd numbers spread
            // over six of the twelve. The others keep a random club, which may be empty or match
            // no team.
            if (n % 2) {
                p.club = teams[std::size_t(n) % teams.size()].lteamname;
            }
            players.push_back(p);
        }
        data.write(players, 100);
    }
    const QString path = kind == RecordKind::Player ? data.players() : data.teams();
    // The expected order is worked out from the bytes on disk rather than from the vectors above,
    // so both sides start from the same file.
    const QByteArray file = fileBytes(path);
    const QByteArray teamsFile = fileBytes(data.teams());
    const auto columns = columnsOf(kind);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (many && columns[c].caption != "Player Id." && columns[c].caption != "Last Name" &&
            columns[c].caption != "Team") {
            continue;
        }
        for (bool descending : {false, true}) {
            Query query;
            query.sortColumn = int(c);
            query.descending = descending;
            // Mirrors the test on keptFrom in expectedOrder(). The two must agree, or the rows
            // would differ for a reason that has nothing to do with sorting.
            if (keptFrom >= 0) {
                const int by = columnCaptioned(kind, std::string(keptBy(kind).caption));
                query.conditions.push_back({by, Compare::GreaterEqual, keptFrom, 0});
            }
            const auto rows = rowsOf(path, kind, query, std::size_t(distinctTexts), data.teams());
            const auto expected =
                expectedOrder(file, teamsFile, kind, columns[c], descending, keptFrom);
            // The message names the column and the direction, which the name of the data row does
            // not tell. A failure leaves the test at once, so later columns are not tried.
            QVERIFY2(rows == expected, (columns[c].caption + (descending ? " desc" : "")).c_str());
        }
    }
}

void QueryTest::sortsNamesAsPeopleReadThem_data() {
    QTest::addColumn<int>("distinctTexts");
    QTest::addColumn<bool>("descending");
    for (bool descending : {false, true}) {
        const char* way = descending ? ", descending" : "";
        QTest::newRow(qPrintable(QStringLiteral("ranks of the texts%1").arg(way)))
            << int(kDistinctTexts) << descending;
        QTest::newRow(qPrintable(QStringLiteral("first letters after three texts%1").arg(way)))
            << 3 << descending;
        QTest::newRow(qPrintable(QStringLiteral("first letters from the start%1").arg(way)))
            << 0 << descending;
    }
}

// Last names in a shuffled file come out with accented letters beside their letter (Ö with O, Š
// between S and T, ß as ss), accents and case only breaking ties, and equal names in record order;
// whether the texts are ranked or sorted by their first letters.
void QueryTest::sortsNamesAsPeopleReadThem() {
    QFETCH(int, distinctTexts);
    QFETCH(bool, descending);
    // Already in the order expected, so this list is itself the expectation. A name added must go
    // in its sorted place, with equal names side by side, and it must be one the record character
    // set can hold, since the conversion below is used without a check. "Šimek" before "Simon"
    // shows that the accent yields to the fourth letter after it is passed over.
    const std::vector<const char*> names = {
        "Aaron",   "Álvarez", "Alves",  "Oberg",    "Öberg", "Öberg", "Obergs",
        "Olsen",   "Östen",   "Sarkis", "Šimek",    "Simon", "smith", "Smith",
        "Strasse", "Straße",  "Straße", "Strassen", "Tomas", "Zola",  "Þor"};
    std::vector<int> order(names.size()); // the name of each record
    std::iota(order.begin(), order.end(), 0);
    // The standard does not fix how shuffle uses the generator, so the order may differ between
    // standard libraries. That does no harm, as the expected rows are worked out from the same
    // shuffled order.
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::vector<PlayerRecord> players;
    for (std::size_t n = 0; n < order.size(); ++n) {
        PlayerRecord p = samplePlayer(int(n));
        setText(p.lastname, *recordTextFromUtf8(names[std::size_t(order[n])]));
        players.push_back(p);
    }
    DataDir data;
    data.write(players);

    // The record numbers by name, equal names in record order.
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t name = descending ? names.size() - 1 - i : i;
        // Looks at the next name in the list in both directions. The two "Öberg" are entries 4 and
        // 5: ascending skips 4 and places both records at 5, descending places both at 5 and then
        // skips 4. Either way each record is placed once, and the lower record number comes first.
        if (name + 1 < names.size() && !std::strcmp(names[name], names[name + 1])) {
            continue; // the records of a name repeated are placed with its last
        }
        for (std::size_t n = 0; n < order.size(); ++n) {
            if (!std::strcmp(names[std::size_t(order[n])], names[name])) {
                expected.push_back(std::uint32_t(n));
            }
        }
    }
    Query query;
    query.sortColumn = columnCaptioned(RecordKind::Player, "Last Name");
    query.descending = descending;
    const auto rows = rowsOf(data.players(), RecordKind::Player, query, std::size_t(distinctTexts));
    // Turns the record numbers back into names, so that a failure shows the order in a readable
    // form.
    QStringList shown;
    for (std::uint32_t n : rows) {
        shown << QString::fromUtf8(names[std::size_t(order[n])]);
    }
    QVERIFY2(rows == expected, qPrintable(shown.join(QStringLiteral(", "))));
}

void QueryTest::filters_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QString>("quickText");
    QTest::addColumn<std::vector<Condition>>("conditions");
    QTest::addColumn<std::vector<std::uint32_t>>("expected");
    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    using V = std::vector<std::uint32_t>;
    using C = std::vector<Condition>;
    // The expected numbers are places in the file that filters() writes. Last names there are
    // Smith, SMITHERS, Jones, Brown and Smith, so "smith" finds 0, 1 and 4 and leaves out 3, which
    // has the word only behind its NUL.
    QTest::newRow("quick text, any case, last names") << P << "smith" << C{} << V{0, 1, 4};
    QTest::newRow("quick text in the club") << P << "ROVERS" << C{} << V{0, 2, 4};
    QTest::newRow("quick text in the nation") << P << "land" << C{} << V{0, 2, 3};
    QTest::newRow("quick text with an accent, any case") << P << "JOSÉ" << C{} << V{4};
    QTest::newRow("quick text beginning with an accented letter") << P << "É" << C{} << V{4};
    // In "Rovers FC" the F is the eighth letter and the C the ninth, so this match runs from the
    // fifth letter over the eighth. A search that takes eight bytes at a time and forgets what
    // came before would miss it.
    QTest::newRow("quick text over the ninth letter of a name") << P << "rs fc" << C{} << V{4};
    QTest::newRow("quick text from the eighth letter of a name into the ninth")
        << P << "fC" << C{} << V{4};
    QTest::newRow("quick text matching nothing") << P << "zz" << C{} << V{};
    // A character with no byte in the record character set can match no record. The result must be
    // empty, not every row as with an empty quick text.
    QTest::newRow("quick text the files can not hold") << P << "☃" << C{} << V{};
    QTest::newRow("caps =") << P << "" << C{condition(P, "Caps", Compare::Equal, 10)} << V{2};
    QTest::newRow("caps <") << P << "" << C{condition(P, "Caps", Compare::Less, 10)} << V{0, 1};
    QTest::newRow("caps ≤") << P << "" << C{condition(P, "Caps", Compare::LessEqual, 10)}
                            << V{0, 1, 2};
    QTest::newRow("caps >") << P << "" << C{condition(P, "Caps", Compare::Greater, 10)} << V{3, 4};
    QTest::newRow("caps ≥") << P << "" << C{condition(P, "Caps", Compare::GreaterEqual, 10)}
                            << V{2, 3, 4};
    // The caps are 0, 5, 10, 255 and 20. Bounds of 20 and 5 mean 5 to 20 with both ends included,
    // which keeps records 1, 2 and 4.
    QTest::newRow("caps between, bounds either way round")
        << P << "" << C{condition(P, "Caps", Compare::Between, 20, 5)} << V{1, 2, 4};
    QTest::newRow("record number ≥")
        << P << "" << C{condition(P, "No.", Compare::GreaterEqual, 3)} << V{3, 4};
    QTest::newRow("player id, a four-byte number")
        << P << "" << C{condition(P, "Player Id.", Compare::Greater, 2000)} << V{};
    // The condition compares the state of the box and not the stored byte. The bytes are 2, 0, 2,
    // 1 and 0, so ticked gives records 0 and 2, and record 3 with its byte 1 counts as clear in
    // the next row.
    QTest::newRow("goalkeeper ticked (byte 2; byte 1 is not ticked)")
        << P << "" << C{condition(P, "Goalkeeper", Compare::Equal, 1)} << V{0, 2};
    QTest::newRow("goalkeeper clear")
        << P << "" << C{condition(P, "Goalkeeper", Compare::Equal, 0)} << V{1, 3, 4};
    // Team 1 is named "Rovers" in filters(), which matches the clubs of players 0 and 2 exactly.
    // "Rovers FC" of player 4 only begins the same way and has no team.
    QTest::newRow("team number") << P << "" << C{condition(P, "Team No.", Compare::Equal, 1)}
                                 << V{0, 2};
    // Every part has to hold. The quick text leaves 0, 1 and 4, an ability of at least 100 drops 4
    // with its 50, and caps above 0 drop player 0.
    QTest::newRow("quick text and conditions together")
        << P << "smith"
        << C{condition(P, "Ability", Compare::GreaterEqual, 100),
             condition(P, "Caps", Compare::Greater, 0)}
        << V{1};
    QTest::newRow("team flag ticked")
        << T << "" << C{condition(T, "EEC - Member", Compare::Equal, 1)} << V{1};
    // The flag bytes of the four teams are 0, 1, 7 and 255. The value 2 stands for the greyed
    // state here, so 7 and 255 both match although neither byte is 2.
    QTest::newRow("team flag greyed (a byte other than 0 and 1)")
        << T << "" << C{condition(T, "EEC - Member", Compare::Equal, 2)} << V{2, 3};
    QTest::newRow("team quick text in the short name") << T << "t2" << C{} << V{2};
}

void QueryTest::filters() {
    QFETCH(RecordKind, kind);
    QFETCH(QString, quickText);
    QFETCH(std::vector<Condition>, conditions);
    QFETCH(std::vector<std::uint32_t>, expected);
    DataDir data;
    PlayerRecord jose = player(4, "Jos\xe9", "Smith", "France", "Rovers FC", 20, 0, 50);
    // "smith" after the NUL that ends Brown, in the word that holds it and in a later one: bytes
    // that the name does not hold.
    PlayerRecord dan = player(3, "Dan", "Brown", "Scotland", "United", 255, 1, 150);
    // "Brown" fills bytes 0 to 4 and its NUL is byte 5, so the first copy starts right behind the
    // NUL.
    for (std::size_t at : {6, 16}) {
        std::memcpy(dan.lastname.data() + at, "smith", 5);
    }
    // The position in this list is the record number the data rows expect, so a new player belongs
    // at the end.
    data.write(std::vector<PlayerRecord>{
        player(0, "Alan", "Smith", "England", "Rovers", 0, 2, 100),
        player(1, "Bob", "SMITHERS", "Wales", "City", 5, 0, 150),
        player(2, "Carl", "Jones", "England", "Rovers", 10, 2, 200),
        dan,
        jose,
    });
    std::vector<TeamRecord> teams = sampleTeams(4);
    setText(teams[1].lteamname, "Rovers");
    teams[0].eec = 0;
    teams[1].eec = 1;
    teams[2].eec = 7;
    teams[3].eec = 255;
    data.write(teams);
    Query query;
    // The quick text reaches the query as UTF-8, while the records hold single bytes: the "É"
    // typed has to find the byte 0xE9 in "José".
    query.quickText = quickText.toStdString();
    query.conditions = conditions;
    const QString path = kind == RecordKind::Player ? data.players() : data.teams();
    QCOMPARE(rowsOf(path, kind, query, kDistinctTexts, data.teams()), expected);
}

// Names first, every field once, the cash's unit in its caption.
void QueryTest::teamColumnsAsTheScreenShowsThem() {
    const auto columns = columnsOf(RecordKind::Team);
    QStringList captions;
    QSet<QString> fields;
    for (const Column& column : columns) {
        captions << QString::fromStdString(column.caption);
        // A column such as the record number has no field behind it, so the pointer has to be
        // tested before use.
        if (column.field) {
            fields.insert(
                QString::fromUtf8(column.field->name.data(), qsizetype(column.field->name.size())));
        }
    }
    QCOMPARE(captions.mid(0, 4),
             (QStringList{"No.", "Team Name (long)", "Team Name (short)", "Team ID"}));
    QVERIFY(captions.contains(QStringLiteral("Cash (x 1000)")));
    // The set drops repeats, so this shows that no field is missing. Together with the next check,
    // which allows one column more than there are fields, it rules out a field shown twice.
    QCOMPARE(qsizetype(fields.size()), qsizetype(teamFields().size()));
    QCOMPARE(qsizetype(columns.size()), qsizetype(teamFields().size()) + 1);
}

void QueryTest::teamOfAClub() {
    DataDir data;
    std::vector<TeamRecord> teams = sampleTeams(6);
    setText(teams[0].lteamname, "");
    setText(teams[1].lteamname, "Rovers");
    setText(teams[2].lteamname, "City");
    setText(teams[3].lteamname, "Rovers");
    setText(teams[4].lteamname, "rovers");
    data.write(teams, 300);
    const auto index = TeamIndex::build(data.teams().toStdString());
    // The count takes in the team without a name and the second "Rovers", though neither can be
    // found by name.
    QCOMPARE(index->teams(), std::size_t(6));
    QCOMPARE(index->find("Rovers"), std::optional<std::int32_t>(1)); // the first of two
    QCOMPARE(index->find("rovers"), std::optional<std::int32_t>(4)); // exact, case and all
    QCOMPARE(index->find("City"), std::optional<std::int32_t>(2));
    QCOMPARE(index->find("Rover"), std::nullopt);
    QCOMPARE(index->find(""), std::nullopt); // no club, though team 0 has no name
    // No teams file: no team for anyone.
    QCOMPARE(TeamIndex::build(data.dir.filePath("none.db1").toStdString())->find("City"),
             std::nullopt);
}

void QueryTest::hostileFiles_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("records");
    const int ph = int(headerBytes(RecordKind::Player));
    const int th = int(headerBytes(RecordKind::Team));
    QTest::newRow("empty players file") << RecordKind::Player << QByteArray() << 0;
    // The lengths sit on the edges: one byte short of the header, the header exactly, and further
    // down records with one byte missing. Each must round down to whole records.
    QTest::newRow("players file shorter than its header")
        << RecordKind::Player << QByteArray(ph - 1, 'x') << 0;
    QTest::newRow("players header only") << RecordKind::Player << QByteArray(ph, 'x') << 0;
    QTest::newRow("players, partial last record")
        << RecordKind::Player << dataFile(samplePlayers(2), 214) << 2;
    // Records of 215 bytes: three whole ones and 10 bytes of a fourth, so 3 rows. The team row
    // below has two of 776 bytes and 775 of the next, which gives 2.
    QTest::newRow("players, 0xFF everywhere")
        << RecordKind::Player << QByteArray(ph + 215 * 3 + 10, char(0xFF)) << 3;
    QTest::newRow("teams, 0xFF everywhere")
        << RecordKind::Team << QByteArray(th + 776 * 2 + 775, char(0xFF)) << 2;
    QTest::newRow("empty teams file") << RecordKind::Team << QByteArray() << 0;
}

// Every whole record, nothing of a partial one, whatever the bytes: sorted by every column, with
// a quick text, and cancelled.
void QueryTest::hostileFiles() {
    QFETCH(RecordKind, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, records);
    DataDir data;
    const QString path = kind == RecordKind::Player ? data.players() : data.teams();
    QVERIFY(writeFileBytes(path, bytes));
    const auto columns = columnsOf(kind);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // The default limit and a limit of 0 take the texts down both sorting paths, so neither
        // may fail on fields without a NUL.
        for (std::size_t distinct : {kDistinctTexts, std::size_t(0)}) {
            Query query;
            query.sortColumn = int(c);
            query.descending = true;
            auto rows = rowsOf(path, kind, query, distinct, data.teams());
            QCOMPARE(rows.size(), std::size_t(records));
            // The order is not judged here. The right number of rows and no number twice mean that
            // no record was lost in favour of a repeat.
            std::sort(rows.begin(), rows.end());
            QVERIFY(std::adjacent_find(rows.begin(), rows.end()) == rows.end());
        }
    }
    Query quick;
    quick.quickText = "\u00ff"; // the lower case of byte 0xFF
    // The files of "x" have no records and the sample players hold no such letter, so only the
    // files filled with 0xFF are to match, and then with every whole record.
    const bool allFF = !bytes.isEmpty() && bytes.count(char(0xFF)) == bytes.size();
    QCOMPARE(rowsOf(path, kind, quick).size(), allFF ? std::size_t(records) : std::size_t(0));

    ReadOnlyFile file;
    QVERIFY(file.open(path.toStdString()));
    Progress cancelled;
    // Set before the query starts, so it must come back without a result. This is asked of files
    // with no records too, where an empty list of rows would be the wrong answer.
    cancelled.cancel = true;
    Query sorted;
    sorted.sortColumn = 1;
    QVERIFY(!runQuery(file, kind, records, columns, sorted, nullptr, cancelled));
}

// The command-line tool's format, byte for byte: header of field names, CRLF, quotes where
// needed, UTF-8, rows in the order given.
void QueryTest::csvOfTheRowsShown() {
    DataDir data;
    std::vector<PlayerRecord> players = samplePlayers(2);
    // One byte in the record that has to become the two bytes C3 A9 in the CSV.
    setText(players[1].firstname, "Jos\xe9");
    // Holds both a comma and quotes, so the expected field is wrapped in quotes and the inner ones
    // are doubled.
    setText(players[1].club, "Club \"A\", Ltd");
    // Written as 1 in the expected row: the export gives the state of a position tick and not its
    // byte.
    players[1].lefttick = 2;
    data.write(players, 50);
    ReadOnlyFile file;
    QVERIFY(file.open(data.players().toStdString()));
    Progress progress;
    const QString out = data.dir.filePath("out.csv");
    // Out of file order on purpose. The rows must follow this list, while the "record" column
    // keeps each one's number in the file.
    const std::vector<std::uint32_t> rows{1, 0};
    const auto status = exportCsv(file, RecordKind::Player, rows, out.toStdString(), progress);
    // There are two things to test: an empty optional means the export was cancelled, and a status
    // that is false means it failed.
    QVERIFY(status && *status);
    const QByteArray expected =
        "record,Playerid,firstname,lastname,nation,caps,goals,club,dob,datejoined,contract,age,"
        "goaltick,sweeptick,deftick,anchortick,midtick,supporttick,atttick,righttick,lefttick,"
        "centraltick,Ability,potential,adaptability,aggression,bigocc,character,consistancy,"
        "creativity,determination,dirtyness,dribbling,flair,heading,influence,injury,marking,"
        "offball,pace,passing,position,setpieces,shooting,stamina,strength,tackling,technique\r\n"
        "1,1001,Jos\xc3\xa9,Last1,Wales,1,3,\"Club \"\"A\"\", Ltd\",03.07.1980,01.07.1999,"
        "30.06.2003,25,0,0,0,0,1,0,0,0,1,0,150,170,"
        "2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,1,2,3,4,5\r\n"
        "0,1000,First0,Last0,Scotland,0,3,Club0,03.07.1980,01.07.1999,30.06.2003,25,0,0,0,0,1,0,"
        "0,0,0,0,150,170,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,1,2,3,4\r\n";
    QCOMPARE(fileBytes(out), expected);
    QVERIFY(!QFile::exists(out + ".part"));

    // Cancelled: no file at all, not even a partial one.
    const QString cancelledOut = data.dir.filePath("cancelled.csv");
    Progress cancelled;
    cancelled.cancel = true;
    QVERIFY(!exportCsv(file, RecordKind::Player, rows, cancelledOut.toStdString(), cancelled));
    QVERIFY(!QFile::exists(cancelledOut));
    QVERIFY(!QFile::exists(cancelledOut + ".part"));
}

void QueryTest::exportNeverWritesOverADataFile() {
    DataDir data;
    data.write(samplePlayers(2));
    data.write(sampleTeams(2));
    const QByteArray players = fileBytes(data.players());
    const QByteArray teams = fileBytes(data.teams());
    ReadOnlyFile file;
    QVERIFY(file.open(data.players().toStdString()));
    const std::vector<std::uint32_t> rows{0, 1};
    // The file itself, the other data file, and the file under other names (a hard link and a
    // symbolic link).
    const QString hardLink = data.dir.filePath("copy.csv");
    const QString symLink = data.dir.filePath("alias.csv");
    // A hard link has a path of its own but the same contents on disk, so comparing paths would
    // not reveal it. Writing through it would change the players file that is open for reading.
    std::filesystem::create_hard_link(data.players().toStdString(), hardLink.toStdString());
    QStringList targets{data.players(), data.teams(), hardLink};
#ifndef Q_OS_WIN
    // (QFile::link makes a shortcut on Windows, a file of its own.)
    QVERIFY(QFile::link(data.players(), symLink));
    targets << symLink;
#endif
    for (const QString& target : targets) {
        Progress progress;
        const auto status =
            exportCsv(file, RecordKind::Player, rows, target.toStdString(), progress);
        // A refusal has to arrive as a failed status with a message, not as the empty result of a
        // cancelled export.
        QVERIFY(status && !*status);
        QVERIFY(QString::fromStdString(status->message()).contains(QLatin1String("data file")));
    }
    // Compares the contents as well, since an export could report the failure after it had already
    // cut the file short.
    QCOMPARE(fileBytes(data.players()), players);
    QCOMPARE(fileBytes(data.teams()), teams);
}

void QueryTest::exportIsTheCommandLineToolsExport_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::newRow("players") << RecordKind::Player;
    QTest::newRow("teams") << RecordKind::Team;
}

// Every record in the file's order, records of random bytes (quotes, commas, line breaks and
// bytes above 127 in the texts): the same bytes as velmaro-cli's export.
void QueryTest::exportIsTheCommandLineToolsExport() {
    QFETCH(RecordKind, kind);
    std::mt19937 random(99);
    const std::size_t width = recordWidth(kind);
    // The header is filled with a byte that appears nowhere as a proper header, so neither export
    // may depend on what it holds.
    QByteArray bytes(qsizetype(headerBytes(kind)), char(0xEE));
    for (int n = 0; n < 200; ++n) {
        for (std::size_t i = 0; i < width; ++i) {
            static const char some[] = "a,\"\r\n\xe9\x80 ";
            // Two bytes in three come from the eight awkward ones and the rest are random, so
            // quotes, separators and line breaks often stand together in one text.
            bytes.append(random() % 3 ? some[random() % 8] : char(random()));
        }
    }
    // Too few bytes for another record. Both exports have to stop after 200.
    bytes.append(17, 'x');
    DataDir data;
    const QString path = kind == RecordKind::Player ? data.players() : data.teams();
    QVERIFY(writeFileBytes(path, bytes));

    ReadOnlyFile file;
    QVERIFY(file.open(path.toStdString()));
    std::vector<std::uint32_t> rows(200);
    for (std::uint32_t n = 0; n < rows.size(); ++n) {
        rows[n] = n;
    }
    Progress progress;
    const QString out = data.dir.filePath("browser.csv");
    // Nothing cancels this progress, so the optional holds a status and can be read directly.
    QVERIFY(*exportCsv(file, kind, rows, out.toStdString(), progress));

    // Gathers the other export's output in memory and reports success for each piece, so the two
    // can be compared without a second file.
    struct Collect : exchange::Output {
        std::string text;
        Status write(std::string_view more) override {
            text += more;
            return Status::success();
        }
    } collected;
    RecordFile recordFile;
    QVERIFY(recordFile.openRecordFile(path.toStdString()));
    const auto outcome = exchange::exportRecords(recordFile, kind, {}, collected);
    QVERIFY(outcome);
    // Checked before the texts, so that a wrong number of records shows up as such and not just as
    // two long texts that differ.
    QCOMPARE(outcome->records, std::int64_t(200));
    QCOMPARE(fileBytes(out), QByteArray::fromStdString(collected.text));
}

// Runs with a core application and no window system, so the tests work on a machine without a
// display. The moc output is included below because the class with Q_OBJECT is declared in this
// source and not in a header.
QTEST_GUILESS_MAIN(QueryTest)
#include "tst_query.moc"
