/*
 * Opens one of the two editor screens on a data file and drives its controls by their object
 * names, so that a test can act as a user does and then look at the bytes on disk. Both public
 * constructors delegate to the private one, which settles the path and the program state and only
 * then creates the screen. A search is built from the smaller methods: it picks an option, fills
 * the box and clicks the button, and each of these looks its control up through find().
 */
#include "support/editorharness.h"

#include "player/playerscreen.h"
#include "support/fixtures.h"
#include "support/searcherrors.h"
#include "team/teamscreen.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace velmaro::testing {

namespace {

// The comparison is exact, case included. Any other name ends the program in qFatal, which does
// not return, so no value is needed after it.
RecordKind kindOfFile(const char* fileName) {
    if (std::strcmp(fileName, "players.db1") == 0) {
        return RecordKind::Player;
    }
    if (std::strcmp(fileName, "tmdata.db1") == 0) {
        return RecordKind::Team;
    }
    qFatal("no editor screen for a file named %s", fileName);
}

// A fresh directory holding `bytes` as `fileName`.
std::unique_ptr<QTemporaryDir> directoryWith(const char* fileName, const QByteArray& bytes) {
    auto dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid() || !writeFileBytes(dir->filePath(QString::fromLatin1(fileName)), bytes)) {
        qFatal("can not write %s into a temporary directory", fileName);
    }
    return dir;
}

} // namespace

EditorHarness::EditorHarness(RecordKind recordKind, const QString& dataPath, bool keepHistory)
    : EditorHarness(recordKind, nullptr, dataPath, nullptr, keepHistory) {}

// A shared state passes its own keepHistory through, so the assignment in the private constructor
// leaves it as the test set it.
EditorHarness::EditorHarness(const char* fileName, const QByteArray& bytes, AppState* shared)
    : EditorHarness(kindOfFile(fileName), directoryWith(fileName, bytes), QString(), shared,
                    shared ? shared->keepHistory : true) {}

// dir_ is declared before path, so path can already be built from the directory moved into it; a
// null dir_ means that dataPath is used.
EditorHarness::EditorHarness(RecordKind recordKind, std::unique_ptr<QTemporaryDir> dir,
                             const QString& dataPath, AppState* shared, bool keepHistory)
    : dir_(std::move(dir)), kind(recordKind),
      path(dir_ ? dir_->filePath(QString::fromLatin1(
                      recordKind == RecordKind::Player ? "players.db1" : "tmdata.db1"))
                : dataPath),
      state_(shared ? shared : &ownState_) {
    // The state has to be complete before a screen is constructed from it. A shared state also
    // gets its dataPath replaced here.
    state().keepHistory = keepHistory;
    state().dataPath = QFile::encodeName(path).toStdString();
    if (kind == RecordKind::Player) {
        screen = new PlayerScreen(state());
    } else {
        screen = new TeamScreen(state());
    }
}

EditorHarness::~EditorHarness() {
    // The screen goes first, while the state, the message catcher and the temporary directory
    // still exist: members are destroyed only after this body. The QPointer is null if the screen
    // is already gone, and deleting null does nothing.
    delete screen.data();
    closeSearchErrors();
}

QByteArray EditorHarness::bytes() const {
    return fileBytes(path);
}

std::span<const FieldSpec> EditorHarness::fields() const {
    return players() ? playerFields() : teamFields();
}

std::int32_t EditorHarness::current() const {
    return players() ? state_->currentPlayer : state_->currentTeam;
}

// The search covers all descendants and also checks the type, so a control of the right name but
// another class counts as missing.
template <class T> T* EditorHarness::find(const char* name) const {
    T* widget = screen->findChild<T*>(QString::fromLatin1(name));
    if (!widget) {
        qFatal("no control named %s", name);
    }
    return widget;
}

QLineEdit* EditorHarness::edit(const char* name) const {
    return find<QLineEdit>(name);
}

QCheckBox* EditorHarness::check(const char* name) const {
    return find<QCheckBox>(name);
}

QLabel* EditorHarness::label(const char* name) const {
    return find<QLabel>(name);
}

QRadioButton* EditorHarness::option(const char* name) const {
    return find<QRadioButton>(name);
}

QPushButton* EditorHarness::button(const char* name) const {
    return find<QPushButton>(name);
}

void EditorHarness::click(const char* name) const {
    // Asking for the common base class lets push buttons, check boxes and radio buttons all be
    // clicked this way.
    QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton);
}

void EditorHarness::type(const char* name, const QString& text) const {
    // Replaces the whole text at once; QLineEdit then emits textChanged but not textEdited.
    edit(name)->setText(text);
}

QString EditorHarness::shownNumber() const {
    return label(numberLabel())->text();
}

void EditorHarness::searchNumber(const QString& text) const {
    click("recnodot");
    type("datasearch", text);
    click("Searchbutton");
}

void EditorHarness::searchText(const QString& text) const {
    click("textdot");
    type("datasearch", text);
    click("Searchbutton");
}

void EditorHarness::go(qint64 number) const {
    searchNumber(QString::number(number));
    closeSearchErrors();
}

} // namespace velmaro::testing
