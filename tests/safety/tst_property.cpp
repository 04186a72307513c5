// Random data files and random runs of edits, moves and saves through the real player and team
// screens. After every save the file differs from the file before it only inside the saved record
// (or not at all when the save was refused), and the saved record holds what the screen showed.
//
// Each run is fixed by its seed. A failure names the seed and the steps that led to it; run
// VELMARO_SAFETY_SEED=<seed> build/tests/safety/safety_property to repeat it alone, or with
// another number to try another run.

#include "safety/safetyscreen.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

constexpr int kSteps = 150;

QString fileNameOf(RecordKind kind) {
    return kind == RecordKind::Player ? QStringLiteral("players.db1")
                                      : QStringLiteral("tmdata.db1");
}

QByteArray randomBytes(QRandomGenerator& random, qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = char(random.bounded(256));
    }
    return bytes;
}

// A header of random bytes, up to five records that are clean, random or clean with a few random
// bytes, and now and then part of one more.
QByteArray randomFile(RecordKind kind, QRandomGenerator& random) {
    const int width = layoutOf(kind).width;
    QByteArray file = randomBytes(random, headerBytes(kind));
    const int records = random.bounded(0, 6);
    for (int n = 0; n < records; ++n) {
        QByteArray record =
            kind == RecordKind::Player ? recordBytes(samplePlayer(n)) : recordBytes(sampleTeam(n));
        switch (random.bounded(3)) {
        case 0:
            break;
        case 1:
            record = randomBytes(random, width);
            break;
        default:
            for (int i = 0; i < 8; ++i) {
                record[random.bounded(width)] = char(random.bounded(256));
            }
        }
        file += record;
    }
    if (random.bounded(3) == 0) {
        file += randomBytes(random, random.bounded(1, width));
    }
    return file;
}

// A character of the files' character set that a user can type (no control character).
QString storableCharacter(QRandomGenerator& random) {
    while (true) {
        const char byte = char(random.bounded(1, 256));
        const QString character = textFromRecordBytes(std::string_view(&byte, 1));
        const char16_t ch = character.front().unicode();
        if (ch >= 0x20 && !(ch >= 0x7F && ch <= 0x9F)) {
            return character;
        }
    }
}

// A text for a box, and whether it can be stored.
struct Typed {
    QString text;
    bool storable;
};

Typed randomText(QRandomGenerator& random, const FieldSpec& field) {
    QString text;
    const int length = random.bounded(0, field.width + 6);
    for (int i = 0; i < length; ++i) {
        text += storableCharacter(random);
    }
    if (random.bounded(8) == 0) { // a character the files can not hold
        const QString foreign[] = {QStringLiteral("\u0100"), QStringLiteral("\u4e2d"),
                                   QString::fromUtf8("\xf0\x9f\x98\x80")};
        text.insert(random.bounded(text.size() + 1), foreign[random.bounded(3)]);
        return {text, false};
    }
    return {text, true};
}

Typed randomByteNumber(QRandomGenerator& random) {
    const QString value = QString::number(random.bounded(256));
    switch (random.bounded(8)) {
    case 0:
        return {QStringLiteral(" ") + value, true};
    case 1:
        return {value + QStringLiteral(".4"), true};
    case 2: {
        const QString wrong[] = {
            QStringLiteral("256"), QStringLiteral("-1"),   QStringLiteral("abc"), QString(),
            QStringLiteral("1e3"), QStringLiteral("0x1F"), QStringLiteral("  ")};
        return {wrong[random.bounded(7)], false};
    }
    default:
        return {value, true};
    }
}

Typed randomFourByteNumber(QRandomGenerator& random) {
    if (random.bounded(5) == 0) {
        const QString wrong[] = {QStringLiteral("4194304"), QStringLiteral("2147483648"),
                                 QStringLiteral("-5"), QStringLiteral("x"), QString()};
        return {wrong[random.bounded(5)], false};
    }
    const FourBytes digits{std::uint8_t(random.bounded(8)), std::uint8_t(random.bounded(256)),
                           std::uint8_t(random.bounded(128)), std::uint8_t(random.bounded(128))};
    return {QString::number(composeFourBytes(digits)), true};
}

// One run over one random file.
class Run {
public:
    Run(RecordKind kind, quint32 seed, const QString& path)
        : random_(seed), path_(path), kind_(kind) {
        writeFileBytes(path, randomFile(kind, random_));
        e_ = std::make_unique<EditorHarness>(kind, path);
        for (const FieldSpec& field : e_->fields()) {
            const QString name = QString::fromUtf8(field.name.data(), qsizetype(field.name.size()));
            QWidget* control = e_->screen->findChild<QWidget*>(name);
            if (control && control->isEnabled()) { // the user can not type into a disabled box
                fields_.push_back(&field);
            }
        }
        markUnsplittableNumbers();
    }

    // Empty when every step kept the promise; else the first step that did not, and the steps
    // before it.
    QString go() {
        for (int step = 0; step < kSteps; ++step) {
            const int choice = random_.bounded(100);
            if (choice < 45) {
                edit();
            } else if (choice < 60) {
                toggle();
            } else if (choice < 80) {
                const QString problem = save();
                if (!problem.isEmpty()) {
                    for (const QString& line : std::as_const(log_)) {
                        qInfo("  %s", qPrintable(line));
                    }
                    return QStringLiteral("step %1 (the steps are listed above): %2")
                        .arg(step)
                        .arg(problem);
                }
            } else {
                move();
            }
        }
        return {};
    }

private:
    void edit() {
        const FieldSpec& field = *fields_[random_.bounded(qsizetype(fields_.size()))];
        if (field.kind == FieldKind::PositionFlag || field.kind == FieldKind::FlagByte) {
            return toggle();
        }
        const Typed typed = field.kind == FieldKind::Text         ? randomText(random_, field)
                            : field.kind == FieldKind::ByteNumber ? randomByteNumber(random_)
                                                                  : randomFourByteNumber(random_);
        const QString name = QString::fromUtf8(field.name.data(), qsizetype(field.name.size()));
        e_->type(name.toLatin1().constData(), typed.text);
        if (typed.storable) {
            unstorable_.remove(name);
        } else {
            unstorable_.insert(name);
        }
        log_ << QStringLiteral("%1 := \"%2\"")
                    .arg(name, e_->edit(name.toLatin1().constData())->text());
    }

    void toggle() {
        QList<QCheckBox*> boxes;
        for (const FieldSpec* field : fields_) {
            if (field->kind == FieldKind::PositionFlag || field->kind == FieldKind::FlagByte) {
                boxes << e_->check(QByteArray(field->name.data(), qsizetype(field->name.size())));
            }
        }
        QCheckBox* box = boxes[random_.bounded(boxes.size())];
        box->click();
        log_ << QStringLiteral("click %1 (now %2)").arg(box->objectName()).arg(box->checkState());
    }

    void move() {
        const int choice = random_.bounded(10);
        bool shown = true; // the screen now shows a record afresh
        if (choice < 4) {
            e_->next();
            log_ << QStringLiteral("Next");
        } else if (choice < 7) {
            e_->previous();
            log_ << QStringLiteral("Previous");
        } else if (choice < 9) {
            const qint64 whole = wholeRecordsIn(fileBytes(path_).size());
            const qint64 number = random_.bounded(whole + 3);
            const qint64 from = e_->current();
            e_->searchNumber(QString::number(number));
            // A search that finds the number shows that record (the one cut short at the end of
            // the file too). One that finds nothing leaves the boxes as they were; the team
            // search has shown its current team again first.
            shown = number <= whole || !e_->players();
            if (number > whole && !e_->players()) {
                shownNumber_ = from;
                unstorable_.clear();
                shown = false;
            }
            closeSearchErrors();
            log_ << QStringLiteral("search number %1").arg(number);
        } else {
            e_->click("reset");
            log_ << QStringLiteral("Reset");
        }
        if (shown) {
            unstorable_.clear();
            shownNumber_ = e_->current();
        }
        markUnsplittableNumbers();
        log_.last() += QStringLiteral(" -> %1").arg(e_->current());
    }

    QString save() {
        const QByteArray before = fileBytes(path_);
        const qint64 number = e_->current();
        const qint64 start = recordOffset(kind_, number);
        const bool gap = number > wholeRecordsIn(before.size()) || start > before.size();
        // A search that found nothing moved on from the record the screen shows: no save there.
        const bool notShown = number != shownNumber_;
        e_->warnings.clear();
        e_->save();
        const QByteArray after = fileBytes(path_);
        const bool refused = !e_->warnings.isEmpty();
        log_ << QStringLiteral("Save record %1: %2")
                    .arg(number)
                    .arg(refused ? e_->warnings.join(QStringLiteral(" | "))
                                 : QStringLiteral("saved"));
        if (e_->warnings.size() > 1) {
            return QStringLiteral("more than one warning");
        }
        if (refused) {
            if (after != before) {
                return QStringLiteral("a refused save changed the file");
            }
            if (!gap && !notShown && unstorable_.isEmpty()) {
                return QStringLiteral("a save of boxes that can all be stored was refused");
            }
            return {};
        }
        unstorable_.clear(); // every box could be stored after all
        if (gap) {
            return QStringLiteral("a save that leaves a gap went through");
        }
        if (notShown) {
            return QStringLiteral("a save of a record the screen does not show went through");
        }
        if (const QString outside = changesOutsideRecord(before, after, kind_, number);
            !outside.isEmpty()) {
            return outside;
        }
        const int width = layoutOf(kind_).width;
        return recordDiffersFromScreen(e_->screen, e_->fields(), after.mid(start, width),
                                       before.mid(start, width));
    }

    // A four-byte number is stored as the split of its box's number, unless the box still shows
    // the composition of the bytes stored at the record saved; a record shown at another number
    // (the boxes stay when a search ends without a find) may show one that does not split.
    void markUnsplittableNumbers() {
        for (const FieldSpec& field : e_->fields()) {
            if (field.kind != FieldKind::FourByte) {
                continue;
            }
            const QString name = QString::fromUtf8(field.name.data(), qsizetype(field.name.size()));
            bool ok = false;
            const qlonglong value = e_->edit(name.toLatin1().constData())->text().toLongLong(&ok);
            if (!ok || value < 0 || value > 2147483647 || value % 268435456 >= 4194304) {
                unstorable_.insert(name);
            }
        }
    }

    qint64 wholeRecordsIn(qint64 size) const {
        return std::max<qint64>(0, (size - headerBytes(kind_)) / layoutOf(kind_).width);
    }

    QRandomGenerator random_;
    QString path_;
    RecordKind kind_;
    std::unique_ptr<EditorHarness> e_;
    std::vector<const FieldSpec*> fields_;
    // The boxes that were last given a text that can not be stored (a save is then refused).
    QSet<QString> unstorable_;
    // The number of the record the boxes were last filled from.
    qint64 shownNumber_ = 0;
    QStringList log_;
};

} // namespace

class PropertyTest : public QObject {
    Q_OBJECT

private slots:
    void savesChangeOnlyTheirRecord_data();
    void savesChangeOnlyTheirRecord();
};

void PropertyTest::savesChangeOnlyTheirRecord_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<quint32>("seed");
    QList<quint32> seeds{1, 2, 3, 4, 5, 6, 7, 8};
    if (const QByteArray chosen = qgetenv("VELMARO_SAFETY_SEED"); !chosen.isEmpty()) {
        seeds = {chosen.toUInt()};
    }
    for (const quint32 seed : seeds) {
        QTest::addRow("players, seed %u", seed) << RecordKind::Player << seed;
        QTest::addRow("teams, seed %u", seed) << RecordKind::Team << seed;
    }
}

void PropertyTest::savesChangeOnlyTheirRecord() {
    QFETCH(RecordKind, kind);
    QFETCH(quint32, seed);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    Run run(kind, seed, directory.filePath(fileNameOf(kind)));
    const QString problem = run.go();
    QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("seed %1, ").arg(seed) + problem));
}

QTEST_MAIN(PropertyTest)
#include "tst_property.moc"
