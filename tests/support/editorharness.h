#pragma once

// An editor screen, the player's or the team's, opened on a data file, with the messages it gives
// recorded instead of shown, and its controls found by the names the user knows them by.

#include "app/appstate.h"
#include "editor/editorscreen.h"
#include "records/fieldrules.h"
#include "records/records.h"
#include "support/messagecatcher.h"

#include <QByteArray>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <span>

class QTemporaryDir;

namespace velmaro::testing {

class EditorHarness {
public:
    // The screen of `kind`, opened on the data file at `dataPath` that the test has put in place
    // (on a file system of its own, say, or beside a 2 GB hole). The history is off unless
    // `keepHistory`: such tests look at the data file's own failures.
    EditorHarness(RecordKind kind, const QString& dataPath, bool keepHistory = false);
    // The screen of `fileName` ("players.db1" or "tmdata.db1"), opened on `bytes` written as that
    // file in a fresh temporary directory. `shared` is the program state to use; without it the
    // harness has one of its own, which keeps the history.
    EditorHarness(const char* fileName, const QByteArray& bytes, AppState* shared = nullptr);
    // Deletes the screen, closes the search-error windows and all files.
    ~EditorHarness();
    EditorHarness(const EditorHarness&) = delete;
    EditorHarness& operator=(const EditorHarness&) = delete;

    AppState& state() { return *state_; }
    // The data file's bytes as they are now.
    QByteArray bytes() const;

    bool players() const { return kind == RecordKind::Player; }
    std::span<const FieldSpec> fields() const;
    std::int32_t current() const;

    // The controls that both screens have under names of their own.
    const char* saveButton() const { return players() ? "saveplayer" : "saveteam"; }
    const char* nextButton() const { return players() ? "playernext" : "teamnext"; }
    const char* previousButton() const { return players() ? "playerlast" : "teamlast"; }
    const char* numberLabel() const { return players() ? "playerno" : "teamrecno"; }
    // A text box of the first text field.
    const char* nameBox() const { return players() ? "firstname" : "lteamname"; }

    // The control named `name`; a name the screen does not have ends the test program.
    QLineEdit* edit(const char* name) const;
    QCheckBox* check(const char* name) const;
    QLabel* label(const char* name) const;
    QRadioButton* option(const char* name) const;
    QPushButton* button(const char* name) const;
    void click(const char* name) const;
    void type(const char* name, const QString& text) const;

    void save() const { click(saveButton()); }
    void next() const { click(nextButton()); }
    void previous() const { click(previousButton()); }
    QString shownNumber() const;

    // Searches by number or by text, as the user does it.
    void searchNumber(const QString& text) const;
    void searchText(const QString& text) const;
    // Shows record `number` of a file that has a position for it.
    void go(qint64 number) const;

private:
    // Made before the screen: the data file must be in place and the messages caught when the
    // screen opens.
    std::unique_ptr<QTemporaryDir> dir_;
    MessageCatcher catcher_;

public:
    const RecordKind kind;
    const QString path;
    // The messages the screen gave.
    QStringList& warnings = catcher_.texts;
    QPointer<EditorScreen> screen;

private:
    EditorHarness(RecordKind kind, std::unique_ptr<QTemporaryDir> dir, const QString& path,
                  AppState* shared, bool keepHistory);
    template <class T> T* find(const char* name) const;

    AppState ownState_;
    AppState* state_;
};

} // namespace velmaro::testing
