// The field rules without a window: the text each field shows for stored bytes, and the bytes a
// text becomes (or why it can not be stored), for the screens, the command line and the import.

#include "records/fieldrules.h"
#include "records/layout.h"

#include <QtTest>

#include <vector>

using namespace velmaro;

Q_DECLARE_METATYPE(velmaro::RecordKind)

namespace {

using Record = std::vector<std::uint8_t>;

// A record of `kind` whose field `name` holds `bytes` (the rest of the field zero, the rest of the
// record 0x5A so that a write into the wrong place shows).
Record recordWith(RecordKind kind, const char* name, const QByteArray& bytes) {
    Record record(recordWidth(kind), 0x5A);
    const FieldSpec* field = findField(kind, name);
    std::fill_n(record.begin() + field->offset, field->width, std::uint8_t{0});
    std::copy(bytes.begin(), bytes.end(), record.begin() + field->offset);
    return record;
}

QByteArray fieldBytes(RecordKind kind, const char* name, const Record& record) {
    const FieldSpec* field = findField(kind, name);
    return QByteArray(reinterpret_cast<const char*>(record.data()) + field->offset, field->width);
}

QByteArray padded(const QByteArray& bytes, int width) {
    return bytes + QByteArray(width - bytes.size(), '\0');
}

} // namespace

class TestFieldRules : public QObject {
    Q_OBJECT

private slots:
    void shownText_data();
    void shownText();
    void untouchedFieldsKeepTheirBytes_data();
    void untouchedFieldsKeepTheirBytes();
    void changedFieldsAreConverted_data();
    void changedFieldsAreConverted();
    void refusals_data();
    void refusals();
    void everyRefusalIsReportedAndNothingApplied();
    void longTexts_data();
    void longTexts();
};

void TestFieldRules::shownText_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    QTest::newRow("text up to the first NUL")
        << P << "firstname" << QByteArray("Ann\0xyz", 7) << "Ann";
    QTest::newRow("text filling its field")
        << P << "dob" << QByteArray(13, 'x') << QString(13, 'x');
    QTest::newRow("record characters as UTF-8")
        << P << "lastname" << QByteArray("M\xfcller \x80", 8) << QString::fromUtf8("Müller €");
    QTest::newRow("byte number") << P << "caps" << QByteArray("\xff", 1) << "255";
    QTest::newRow("four-byte number composed")
        << P << "Playerid" << QByteArray("\x01\x02\x03\x04", 4) << "268468612";
    QTest::newRow("position byte 2 ticked") << P << "goaltick" << QByteArray("\x02", 1) << "1";
    QTest::newRow("position byte 1 clear") << P << "goaltick" << QByteArray("\x01", 1) << "0";
    QTest::newRow("position byte 255 clear") << P << "lefttick" << QByteArray("\xff", 1) << "0";
    QTest::newRow("flag 0 clear") << T << "eec" << QByteArray("\x00", 1) << "0";
    QTest::newRow("flag 1 ticked") << T << "bteam" << QByteArray("\x01", 1) << "1";
    QTest::newRow("flag 2 grey") << T << "u21" << QByteArray("\x02", 1) << "2";
    QTest::newRow("flag 255 grey") << T << "essential" << QByteArray("\xff", 1) << "2";
    QTest::newRow("cash composed") << T << "cash" << QByteArray("\x00\xff\x7f\x7f", 4) << "4194303";
}

void TestFieldRules::shownText() {
    QFETCH(RecordKind, kind);
    QFETCH(QString, field);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QByteArray name = field.toLatin1();
    const Record record = recordWith(kind, name.constData(), bytes);
    QCOMPARE(QString::fromStdString(fieldText(*findField(kind, name.constData()), record)), text);
}

// A change whose text is what the field shows keeps the stored bytes exactly, including bytes
// that a conversion would not give back.
void TestFieldRules::untouchedFieldsKeepTheirBytes_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("bytes");
    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    QTest::newRow("bytes after a text's NUL") << P << "club" << QByteArray("Rovers\0old", 10);
    QTest::newRow("control byte in a stored text") << P << "nation" << QByteArray("A\x01\x1f", 3);
    QTest::newRow("position byte 1") << P << "midtick" << QByteArray("\x01", 1);
    QTest::newRow("position byte 255") << P << "atttick" << QByteArray("\xff", 1);
    QTest::newRow("flag byte 2") << T << "eec" << QByteArray("\x02", 1);
    QTest::newRow("flag byte 255") << T << "bteam" << QByteArray("\xff", 1);
    QTest::newRow("four-byte number that does not split")
        << T << "capacity" << QByteArray("\x00\xff\xff\xff", 4);
}

void TestFieldRules::untouchedFieldsKeepTheirBytes() {
    QFETCH(RecordKind, kind);
    QFETCH(QString, field);
    QFETCH(QByteArray, bytes);
    const QByteArray name = field.toLatin1();
    const Record shown = recordWith(kind, name.constData(), bytes);
    // Every shown field handed over as it shows, as an import of an unchanged export does.
    std::vector<FieldChange> changes;
    for (const FieldSpec& f : fieldsOf(kind)) {
        changes.push_back({&f, fieldText(f, shown)});
    }
    Record record(recordWidth(kind), 0x11); // the stored record
    QVERIFY(applyFieldTexts(fieldsOf(kind), shown, changes, record).empty());
    QCOMPARE(fieldBytes(kind, name.constData(), record), fieldBytes(kind, name.constData(), shown));
    // Bytes of no shown field are those of the stored record.
    QCOMPARE(record[recordWidth(kind) - 1], kind == RecordKind::Team ? 0x11 : shown.back());
}

void TestFieldRules::changedFieldsAreConverted_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    QTest::newRow("text NUL-filled") << P << "club"
                                     << "Ann" << padded("Ann", 35);
    QTest::newRow("text cut to the width") << P << "datejoined"
                                           << "01.01.2000xx" << QByteArray("01.01.2000");
    QTest::newRow("text in record characters")
        << P << "lastname" << QString::fromUtf8("Müller €") << padded("M\xfcller \x80", 35);
    QTest::newRow("byte number with blanks and a fraction") << P << "caps"
                                                            << " 7.4 " << QByteArray("\x07");
    QTest::newRow("four-byte number split") << P << "Playerid"
                                            << "268468612" << QByteArray("\x01\x02\x03\x04");
    QTest::newRow("position ticked") << P << "goaltick"
                                     << "1" << QByteArray("\x02");
    QTest::newRow("flag ticked") << T << "eec"
                                 << "1" << QByteArray("\x01");
    QTest::newRow("flag cleared") << T << "essential"
                                  << "0" << QByteArray("\x00", 1);
}

void TestFieldRules::changedFieldsAreConverted() {
    QFETCH(RecordKind, kind);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const QByteArray name = field.toLatin1();
    const Record shown = recordWith(kind, name.constData(), QByteArray("\x05", 1));
    Record record = shown;
    const FieldChange change{findField(kind, name.constData()), text.toStdString()};
    QVERIFY(applyFieldTexts(fieldsOf(kind), shown, {&change, 1}, record).empty());
    QCOMPARE(fieldBytes(kind, name.constData(), record), bytes);
    // Nothing else changed.
    Record rest = record;
    const FieldSpec* converted = findField(kind, name.constData());
    std::copy_n(shown.begin() + converted->offset, converted->width,
                rest.begin() + converted->offset);
    QVERIFY(rest == shown);
}

void TestFieldRules::refusals_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("text"); // UTF-8, possibly invalid
    QTest::addColumn<QString>("message");
    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    QTest::newRow("byte number too large")
        << P << "caps" << QByteArray("256") << "Caps: \"256\" is not a whole number from 0 to 255.";
    QTest::newRow("byte number with letters")
        << P << "Ability" << QByteArray("1O")
        << "Ability: \"1O\" is not a whole number from 0 to 255.";
    QTest::newRow("negative") << P << "age" << QByteArray("-1")
                              << "Age: \"-1\" is not a whole number from 0 to 255.";
    QTest::newRow("four-byte number without digits")
        << T << "cash" << QByteArray("4194304")
        << "Cash: \"4194304\" can not be stored: it must be a whole number from 0 to 2147483647 "
           "whose remainder after division by 268435456 is below 4194304.";
    QTest::newRow("character outside the set")
        << P << "firstname" << QByteArray("\xc4\x80na")
        << QString::fromUtf8(
               "First Name: \"Āna\" holds the character \"Ā\", which the game's files "
               "can not store.");
    QTest::newRow("direction mark named by its code")
        << P << "lastname"
        << QByteArray("ab\xe2\x80\xae"
                      "cd")
        << "Last Name: \"ab<U+202E>cd\" holds the character <U+202E>, which the game's files can "
           "not "
           "store.";
    QTest::newRow("control character named by its code")
        << T << "city" << QByteArray("a\tb")
        << "City or Area: \"a<U+0009>b\" holds the character <U+0009>, which the game's files can "
           "not "
           "store.";
    QTest::newRow("C1 control named by its code")
        << T << "stadium" << QByteArray("x\xc2\x81")
        << "Stadium Name: \"x<U+0081>\" holds the character <U+0081>, which the game's files can "
           "not "
           "store.";
    QTest::newRow("not UTF-8") << P << "club" << QByteArray("\xff\xfe")
                               << "Club: \"\\xFF\\xFE\" is not valid UTF-8 text.";
    QTest::newRow("grey given to a clear flag")
        << T << "u21" << QByteArray("2") << "Under 21 Team: \"2\" is not 1 (ticked) or 0 (clear).";
    QTest::newRow("position other than 0 or 1")
        << P << "deftick" << QByteArray("yes")
        << "Defender: \"yes\" is not 1 (ticked) or 0 (clear).";
}

void TestFieldRules::refusals() {
    QFETCH(RecordKind, kind);
    QFETCH(QString, field);
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    const QByteArray name = field.toLatin1();
    const Record shown = recordWith(kind, name.constData(), QByteArray());
    Record record = shown;
    const FieldChange change{findField(kind, name.constData()),
                             std::string(text.constData(), std::size_t(text.size()))};
    const auto refused = applyFieldTexts(fieldsOf(kind), shown, {&change, 1}, record);
    QCOMPARE(refused.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(refused.front().message()), message);
    QVERIFY(record == shown);
}

void TestFieldRules::everyRefusalIsReportedAndNothingApplied() {
    const Record shown(recordWidth(RecordKind::Player), 0);
    Record record = shown;
    const std::vector<FieldChange> changes = {
        {findField(RecordKind::Player, "firstname"), "Fine"},
        {findField(RecordKind::Player, "pace"), "300"},
        {findField(RecordKind::Player, "caps"), "x"},
    };
    const auto refused = applyFieldTexts(playerFields(), shown, changes, record);
    QCOMPARE(refused.size(), std::size_t(2));
    // In the order a save converts the boxes: Caps before Pace.
    QCOMPARE(std::string(refused[0].field->name), std::string("caps"));
    QCOMPARE(std::string(refused[1].field->name), std::string("pace"));
    QVERIFY(record == shown);
}

Q_DECLARE_METATYPE(velmaro::LongText)

// A text longer than its field: cut for a screen's box, refused whole for an import or `set`, and
// the value quoted shortened in the message whatever its length.
void TestFieldRules::longTexts_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<LongText>("longText");
    QTest::addColumn<QByteArray>("stored"); // the field's bytes after an accepted change
    QTest::addColumn<QString>("message");   // the refusal; empty when accepted
    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    const QByteArray name35 = QByteArray("Annabel-Marie-Christina-Josephine-X");
    QTest::newRow("35 characters in a field of 30, refused")
        << P << "firstname" << name35 << LongText::Refuse << QByteArray()
        << "First Name: \"" + QString::fromLatin1(name35) +
               "\" is longer than 30 characters (it has 35).";
    QTest::newRow("35 characters in a field of 30, cut for a box")
        << P << "firstname" << name35 << LongText::Cut << name35.left(30) << QString();
    QTest::newRow("as long as the field")
        << P << "firstname" << name35.left(30) << LongText::Refuse << name35.left(30) << QString();
    // Characters are counted, not UTF-8 bytes: each becomes one byte of the field.
    QTest::newRow("35 accented letters in 70 bytes")
        << T << "lteamname" << QString(35, QChar(0xE9)).toUtf8() << LongText::Refuse
        << QByteArray(35, '\xe9') << QString();
    QTest::newRow("a huge cell, shortened in the message")
        << P << "club" << QByteArray(2'000'000, 'x') << LongText::Refuse << QByteArray()
        << "Club: \"" + QString(40, QChar('x')) + QChar(0x2026) +
               "\" is longer than 35 characters (it has 2000000).";
    QTest::newRow("a control character marked off in the shortened value")
        << T << "formation" << QByteArray("4-4-2\n").repeated(10) << LongText::Refuse
        << QByteArray()
        << "Formation: \"" + QStringLiteral("4-4-2<U+000A>").repeated(6) + "4-4-" + QChar(0x2026) +
               "\" is longer than 10 characters (it has 60).";
}

void TestFieldRules::longTexts() {
    QFETCH(RecordKind, kind);
    QFETCH(QString, field);
    QFETCH(QByteArray, text);
    QFETCH(LongText, longText);
    QFETCH(QByteArray, stored);
    QFETCH(QString, message);
    const QByteArray name = field.toLatin1();
    const Record shown = recordWith(kind, name.constData(), QByteArray());
    Record record = shown;
    const FieldChange change{findField(kind, name.constData()),
                             std::string(text.constData(), std::size_t(text.size()))};
    const auto refused = applyFieldTexts(fieldsOf(kind), shown, {&change, 1}, record, longText);
    if (message.isEmpty()) {
        QVERIFY(refused.empty());
        QCOMPARE(fieldBytes(kind, name.constData(), record),
                 padded(stored, findField(kind, name.constData())->width));
    } else {
        QCOMPARE(refused.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(refused.front().message()), message);
        QVERIFY(record == shown);
    }
}

QTEST_GUILESS_MAIN(TestFieldRules)
#include "tst_fieldrules.moc"
