// The platform layer's promises that the rest of the program builds on: what a file is, which
// file a path or a handle leads to (also after another file was put in its place), that a
// replace is one step, and that an exclusive lock keeps a second one waiting.

#include "platform/fileio.h"
#include "platform/platform.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmaro;

namespace {

bool writeFile(const std::string& path, const std::string& bytes) {
    const platform::FileHandle file = platform::openFile(
        path, platform::OpenWrite | platform::OpenCreate | platform::OpenTruncate);
    const bool written =
        file != platform::noFile && platform::writeAll(file, bytes.data(), bytes.size());
    return platform::closeFile(file) == 0 && written;
}

std::string readFile(platform::FileHandle file) {
    std::string bytes(64, '\0');
    const std::int64_t got = platform::readFull(file, bytes.data(), bytes.size(), 0);
    bytes.resize(got < 0 ? 0 : std::size_t(got));
    return bytes;
}

} // namespace

class TestPlatform : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::string path(const char* name) const { return dir_.path().toStdString() + "/" + name; }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(writeFile(path("file"), "old"));
        QVERIFY(platform::makeDirectory(path("folder"), 0700) == 0);
        QVERIFY(::mkfifo(path("fifo").c_str(), 0600) == 0);
        QVERIFY(::symlink(path("file").c_str(), path("link").c_str()) == 0);
        QVERIFY(::symlink(path("nothing").c_str(), path("dangling").c_str()) == 0);
    }

    void kinds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("followed");
        QTest::addColumn<int>("type"); // -1: nothing there
        using T = platform::FileType;
        QTest::newRow("regular file") << "file" << true << int(T::Regular);
        QTest::newRow("directory") << "folder" << true << int(T::Directory);
        QTest::newRow("FIFO") << "fifo" << true << int(T::Fifo);
        QTest::newRow("link, followed") << "link" << true << int(T::Regular);
        QTest::newRow("link itself") << "link" << false << int(T::Symlink);
        QTest::newRow("link to nothing, followed") << "dangling" << true << -1;
        QTest::newRow("link to nothing itself") << "dangling" << false << int(T::Symlink);
        QTest::newRow("missing") << "nothing" << true << -1;
        QTest::newRow("character device") << "/dev/null" << true << int(T::CharDevice);
    }
    void kinds() {
        QFETCH(QString, name);
        QFETCH(bool, followed);
        QFETCH(int, type);
        const std::string at =
            name.startsWith('/') ? name.toStdString() : path(name.toUtf8().constData());
        const auto info = followed ? platform::pathInfo(at) : platform::linkInfo(at);
        QCOMPARE(info ? int(info->type) : -1, type);
        if (!info) {
            QVERIFY(platform::lastError().notFound());
            QCOMPARE(platform::reason(platform::lastError()),
                     std::string("No such file or directory"));
        }
    }

    // A handle keeps the file it opened; the path leads to whatever was put in its place.
    void identityAndReplace() {
        const platform::FileHandle open = platform::openFile(path("file"), platform::OpenRead);
        QVERIFY(open != platform::noFile);
        const auto before = platform::fileInfo(open);
        QVERIFY(before.has_value());
        QVERIFY(platform::pathInfo(path("file"))->id == before->id);
        QVERIFY(platform::pathInfo(path("link"))->id == before->id);
        QVERIFY(platform::pathInfo(path("folder"))->id != before->id);
        QCOMPARE(platform::canonicalPath(path("link")), platform::canonicalPath(path("file")));

        QVERIFY(writeFile(path("file.new"), "new!"));
        QCOMPARE(platform::fileIo().rename(path("file.new").c_str(), path("file").c_str()), 0);
        const auto now = platform::pathInfo(path("file"));
        QVERIFY(now.has_value() && now->id != before->id && now->size == 4);
        QVERIFY(!platform::pathInfo(path("file.new")));
        QCOMPARE(readFile(open), std::string("old"));
        QCOMPARE(platform::fileInfo(open)->links, std::uint64_t(0));
        QCOMPARE(platform::closeFile(open), 0);

        const platform::FileHandle reopened = platform::openFile(path("file"), platform::OpenRead);
        QCOMPARE(readFile(reopened), std::string("new!"));
        QCOMPARE(platform::closeFile(reopened), 0);
    }

    // The save history's lock: readers share it, a writer waits until they are gone.
    void exclusiveLockWaits() {
        const platform::FileHandle reader = platform::openFile(path("file"), platform::OpenRead);
        const platform::FileHandle other = platform::openFile(path("file"), platform::OpenRead);
        QVERIFY(platform::lockFile(reader, platform::Lock::Shared));
        QVERIFY(platform::lockFile(other, platform::Lock::Shared));
        platform::unlockFile(other);

        std::atomic<bool> locked = false;
        std::thread writer([&] {
            const platform::FileHandle file =
                platform::openFile(path("file"), platform::OpenReadWrite);
            locked = platform::lockFile(file, platform::Lock::Exclusive);
            platform::closeFile(file);
        });
        QTest::qWait(200);
        QVERIFY(!locked);
        platform::unlockFile(reader);
        writer.join();
        QVERIFY(locked);
        platform::closeFile(reader);
        platform::closeFile(other);
    }

    void directoryListing() {
        std::vector<std::string> names;
        QVERIFY(platform::listDirectory(dir_.path().toStdString(), names));
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (std::vector<std::string>{"dangling", "fifo", "file", "folder", "link"}));
        QVERIFY(!platform::listDirectory(path("nothing"), names));
        QVERIFY(platform::lastError().notFound());
        QVERIFY(!platform::canListDirectory(path("file")));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
