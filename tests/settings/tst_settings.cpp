// The settings file (the data directory in 50 bytes) and the data path built from it.

#include "records/recordfile.h"
#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace velmaro;

Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QByteArray nulPadded(const QByteArray& text, int width = 50) {
    return text.leftJustified(width, '\0', true);
}

const QByteArray kFifty = "/games/velmaro/second-edition/data/files/original/"; // 50 bytes

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void init();

    void firstRunCreatesAnEmptyFile();
    void readDirectory_data();
    void readDirectory();
    void writeDirectory_data();
    void writeDirectory();
    void wholeDirectoryKeptBeside_data();
    void wholeDirectoryKeptBeside();
    void wholeDirectoryCountsWhileItBeginsAsStored_data();
    void wholeDirectoryCountsWhileItBeginsAsStored();
    void wholeDirectoryThatCanNotBeWritten();
    void settingsInADirectoryThatDoesNotExist();
    void writeNeedsEveryFileClosed();
    void dataPath_data();
    void dataPath();

private:
    QString settingsPath() const { return dir_->filePath("re2vada.ini"); }
    QString wholePath() const { return dir_->filePath("re2vada-fullpath"); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestSettings::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QCOMPARE(kFifty.size(), 50);
}

// No settings file: the read creates it with 0 bytes and gives an empty directory; opening an
// editor then writes 50 NUL bytes.
void TestSettings::firstRunCreatesAnEmptyFile() {
    RecordFile file;
    const Result<std::string> directory = settings::readDirectory(file, localPath(settingsPath()));
    QVERIFY(directory.has_value());
    QCOMPARE(*directory, std::string());
    QVERIFY(!file.isOpen());
    QVERIFY(QFileInfo::exists(settingsPath()));
    QCOMPARE(QFileInfo(settingsPath()).size(), 0);

    QVERIFY(settings::writeDirectory(file, localPath(settingsPath()), *directory).ok());
    QVERIFY(file.closeAllFiles().ok());
    QCOMPARE(readFile(settingsPath()), QByteArray(50, '\0'));
}

void TestSettings::readDirectory_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("directory");

    QTest::newRow("directory then NULs")
        << nulPadded("/games/velmaro/") << QByteArray("/games/velmaro/");
    QTest::newRow("empty file") << QByteArray() << QByteArray();
    QTest::newRow("50 NULs") << QByteArray(50, '\0') << QByteArray();
    QTest::newRow("50 bytes without NUL, read whole") << kFifty << kFifty;
    QTest::newRow("bytes after the 50th are not read") << kFifty + "/more/and/more" << kFifty;
    QTest::newRow("other bytes after the first NUL")
        << nulPadded(QByteArray("/games/\0/old/path/", 18)) << QByteArray("/games/");
    QTest::newRow("shorter file without NUL") << QByteArray("/games/v/") << QByteArray("/games/v/");
    QTest::newRow("8-bit bytes of a path")
        << nulPadded("/home/j\xF6rg/spiele/") << QByteArray("/home/j\xF6rg/spiele/");
    QTest::newRow("spaces kept") << nulPadded(" /my games/ ") << QByteArray(" /my games/ ");
}

void TestSettings::readDirectory() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, directory);

    QVERIFY(writeFile(settingsPath(), content));
    RecordFile file;
    const Result<std::string> read = settings::readDirectory(file, localPath(settingsPath()));
    QVERIFY(read.has_value());
    QCOMPARE(QByteArray::fromStdString(*read), directory);
    QVERIFY(!file.isOpen());
    QCOMPARE(readFile(settingsPath()), content); // reading changes nothing
}

void TestSettings::writeDirectory_data() {
    QTest::addColumn<std::optional<QByteArray>>("before"); // nothing: no file
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("readBack");

    QTest::newRow("no file yet") << std::optional<QByteArray>() << QByteArray("/games/v/")
                                 << nulPadded("/games/v/") << QByteArray("/games/v/");
    QTest::newRow("shorter than before: old bytes become NUL")
        << std::optional<QByteArray>(kFifty) << QByteArray("/g/") << nulPadded("/g/")
        << QByteArray("/g/");
    QTest::newRow("exactly 50 bytes: no NUL")
        << std::optional<QByteArray>(QByteArray()) << kFifty << kFifty << kFifty;
    QTest::newRow("longer: its first 50 bytes, read back whole")
        << std::optional<QByteArray>(QByteArray()) << kFifty + "/extra/" << kFifty
        << kFifty + "/extra/";
    QTest::newRow("bytes after the 50th are left alone")
        << std::optional<QByteArray>(QByteArray(50, 'x') + "tail that stays") << QByteArray("/g/")
        << nulPadded("/g/") + "tail that stays" << QByteArray("/g/");
    QTest::newRow("empty directory") << std::optional<QByteArray>(nulPadded("/old/"))
                                     << QByteArray() << QByteArray(50, '\0') << QByteArray();
}

void TestSettings::writeDirectory() {
    QFETCH(std::optional<QByteArray>, before);
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, readBack);

    if (before) {
        QVERIFY(writeFile(settingsPath(), *before));
    }
    RecordFile file;
    QVERIFY(
        settings::writeDirectory(file, localPath(settingsPath()), directory.toStdString()).ok());
    QVERIFY(file.isOpen()); // the caller's next step closes it
    QVERIFY(file.closeAllFiles().ok());
    QCOMPARE(readFile(settingsPath()), after);

    const Result<std::string> read = settings::readDirectory(file, localPath(settingsPath()));
    QVERIFY(read.has_value());
    QCOMPARE(QByteArray::fromStdString(*read), readBack);
}

// The settings file keeps 50 bytes; a longer directory is kept whole beside it, and a directory
// that fits the settings file removes what was kept before.
void TestSettings::wholeDirectoryKeptBeside_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    const QByteArray longer = kFifty + "deeper/and/deeper/";
    QTest::newRow("longer, then short") << longer << QByteArray("/g/");
    QTest::newRow("longer, then exactly its first 50 bytes") << longer << kFifty;
    QTest::newRow("longer, then another longer") << longer << kFifty + "elsewhere/";
    QTest::newRow("short, then longer") << QByteArray("/g/") << longer;
}

void TestSettings::wholeDirectoryKeptBeside() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    RecordFile file;
    for (const QByteArray& directory : {first, second}) {
        QVERIFY(settings::writeDirectory(file, localPath(settingsPath()), directory.toStdString())
                    .ok());
        QVERIFY(file.closeAllFiles().ok());
        QCOMPARE(readFile(settingsPath()), nulPadded(directory.left(50)));
        QCOMPARE(QFileInfo::exists(wholePath()), directory.size() > 50);
        if (directory.size() > 50) {
            QCOMPARE(readFile(wholePath()), directory);
        }
        const Result<std::string> read = settings::readDirectory(file, localPath(settingsPath()));
        QVERIFY(read.has_value());
        QCOMPARE(QByteArray::fromStdString(*read), directory);
    }
    // Nothing else is left in the settings file's directory (no half-written copies).
    QStringList expected{"re2vada.ini"};
    if (second.size() > 50) {
        expected.prepend("re2vada-fullpath");
    }
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files, QDir::Name), expected);
}

// The settings file wins unless the whole directory begins with exactly the 50 bytes it holds:
// another program (or the game's own editor) may have written it since.
void TestSettings::wholeDirectoryCountsWhileItBeginsAsStored_data() {
    QTest::addColumn<QByteArray>("settingsFile");
    QTest::addColumn<QByteArray>("beside");
    QTest::addColumn<QByteArray>("directory");
    const QByteArray longer = kFifty + "deeper/";
    QTest::newRow("begins as stored") << kFifty << longer << longer;
    QTest::newRow("bytes after the 50th in the settings file")
        << kFifty + "tail" << longer << longer;
    QTest::newRow("settings file changed to a short directory")
        << nulPadded("/other/") << longer << QByteArray("/other/");
    QByteArray changed = kFifty;
    changed[10] = 'X';
    QTest::newRow("settings file changed, same length") << changed << longer << changed;
    QTest::newRow("empty settings file") << QByteArray() << longer << QByteArray();
    QTest::newRow("kept path no longer than the stored one") << kFifty << kFifty << kFifty;
    QTest::newRow("kept path with a NUL") << kFifty << kFifty + QByteArray("a\0b", 3) << kFifty;
}

void TestSettings::wholeDirectoryCountsWhileItBeginsAsStored() {
    QFETCH(QByteArray, settingsFile);
    QFETCH(QByteArray, beside);
    QFETCH(QByteArray, directory);
    QVERIFY(writeFile(settingsPath(), settingsFile));
    QVERIFY(writeFile(wholePath(), beside));
    RecordFile file;
    const Result<std::string> read = settings::readDirectory(file, localPath(settingsPath()));
    QVERIFY(read.has_value());
    QCOMPARE(QByteArray::fromStdString(*read), directory);
    QVERIFY(!file.isOpen());
    QCOMPARE(readFile(settingsPath()), settingsFile);
    QCOMPARE(readFile(wholePath()), beside);
}

void TestSettings::wholeDirectoryThatCanNotBeWritten() {
    // A directory stands where the whole path belongs.
    QVERIFY(QDir(dir_->path()).mkdir("re2vada-fullpath"));
    const QByteArray longer = kFifty + "deeper/";
    RecordFile file;
    const Status status =
        settings::writeDirectory(file, localPath(settingsPath()), longer.toStdString());
    QVERIFY(!status.ok());
    QVERIFY2(QString::fromStdString(status.message()).contains(wholePath()),
             status.message().c_str());
    QVERIFY(file.closeAllFiles().ok());
    // The settings file has its 50 bytes all the same.
    QCOMPARE(readFile(settingsPath()), kFifty);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{"re2vada.ini"});
}

void TestSettings::settingsInADirectoryThatDoesNotExist() {
    const QString path = dir_->filePath("missing/re2vada.ini");
    RecordFile file;
    const Result<std::string> directory = settings::readDirectory(file, localPath(path));
    QVERIFY(!directory.has_value());
    QVERIFY2(QString::fromStdString(directory.error().message()).contains(path),
             directory.error().message().c_str());
    QVERIFY(!file.isOpen());

    const Status status = settings::writeDirectory(file, localPath(path), "/games/");
    QVERIFY(!status.ok());
    QVERIFY2(QString::fromStdString(status.message()).contains(path), status.message().c_str());
    QVERIFY(!QFileInfo::exists(dir_->filePath("missing")));
}

void TestSettings::writeNeedsEveryFileClosed() {
    const QString other = dir_->filePath("players.db1");
    QVERIFY(writeFile(other, QByteArray(881, 'p')));
    QVERIFY(writeFile(settingsPath(), nulPadded("/old/")));
    RecordFile file;
    QVERIFY(file.openRecordFile(localPath(other)).ok());
    QVERIFY(!settings::writeDirectory(file, localPath(settingsPath()), "/new/").ok());
    QVERIFY(file.closeAllFiles().ok());
    QCOMPARE(readFile(settingsPath()), nulPadded("/old/"));
    QCOMPARE(readFile(other), QByteArray(881, 'p'));
}

void TestSettings::dataPath_data() {
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<std::optional<QByteArray>>("path");

    using Path = std::optional<QByteArray>;
    QTest::newRow("player") << QByteArray("/games/v/") << QByteArray("player")
                            << Path("/games/v/players.db1");
    QTest::newRow("team") << QByteArray("/games/v/") << QByteArray("team")
                          << Path("/games/v/tmdata.db1");
    QTest::newRow("no separator is added")
        << QByteArray("/games/v") << QByteArray("player") << Path("/games/vplayers.db1");
    QTest::newRow("empty directory: relative path")
        << QByteArray() << QByteArray("team") << Path("tmdata.db1");
    const QByteArray longer = kFifty + "/deeper/";
    QTest::newRow("a directory longer than the settings keep is used whole")
        << longer << QByteArray("player") << Path(longer + "players.db1");
    QTest::newRow("another mode") << QByteArray("/games/v/") << QByteArray("coach") << Path();
    QTest::newRow("mode in capitals") << QByteArray("/games/v/") << QByteArray("Player") << Path();
    QTest::newRow("no mode") << QByteArray("/games/v/") << QByteArray() << Path();
}

void TestSettings::dataPath() {
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, mode);
    QFETCH(std::optional<QByteArray>, path);

    const std::optional<std::string> result =
        settings::dataPathFor(directory.toStdString(), mode.toStdString());
    QCOMPARE(result.has_value(), path.has_value());
    if (path) {
        QCOMPARE(QByteArray::fromStdString(*result), *path);
    }
}

QTEST_APPLESS_MAIN(TestSettings)
#include "tst_settings.moc"
