/*
 * Writes the given bytes to a new file, points an AppState at it, builds the screen on that state
 * and lets a test work the controls by object name. Message texts collect in a list, and the file
 * can be reread at any time to check what a save wrote. The state is the harness's own unless the
 * caller shares one, which must then outlive the harness.
 */
#pragma once

// Drives an editor screen over a data file in a temporary directory, with warnings recorded
// instead of shown in a box.

#include "app/appstate.h"
#include "fixtures.h"
#include "ui/messages.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace velmaro::testing {

template <class Screen> class ScreenHarness {
public:
    // Opens the screen over `bytes` written as `fileName` in a fresh directory.
    ScreenHarness(const char* fileName, const QByteArray& bytes, AppState* shared = nullptr)
        : state_(shared ? shared : &ownState_) {
        // File, message handler and data path are in place before the screen is built, so whatever
        // its constructor reads or reports is covered.
        path = dir.filePath(QString::fromLatin1(fileName));
        writeFileBytes(path, bytes);
        messages::setHandler([this](messages::Kind, const QString& text) { warnings << text; });
        state().dataPath = path.toStdString();
        screen = new Screen(state());
    }
    // The screen goes first, while its state and the handler still exist. The handler captures
    // this, so it is removed before the warnings list is destroyed, and the files are closed
    // before dir deletes them.
    ~ScreenHarness() {
        delete screen.data();
        closeSearchErrors();
        messages::setHandler({});
        (void)state().file.closeAllFiles();
    }

    AppState& state() { return *state_; }
    QByteArray bytes() const { return fileBytes(path); }

    QLineEdit* edit(const char* name) const { return find<QLineEdit>(name); }
    QCheckBox* check(const char* name) const { return find<QCheckBox>(name); }
    QLabel* label(const char* name) const { return find<QLabel>(name); }
    QRadioButton* option(const char* name) const { return find<QRadioButton>(name); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    void click(const char* name) const {
        QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton);
    }
    void type(const char* name, const QString& text) const { edit(name)->setText(text); }

    // The visible search-error dialogs.
    static int searchErrors() {
        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            shown += w->isVisible() && w->windowTitle() == QLatin1String("Form1");
        }
        return shown;
    }
    static void closeSearchErrors() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowTitle() == QLatin1String("Form1")) {
                w->close();
            }
        }
        // close() may only post a deletion; delivering it here keeps the window out of later
        // counts.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir dir;
    QString path;
    QStringList warnings;
    QPointer<Screen> screen;

private:
    // A misspelt name ends the whole test program through qFatal, so callers need no null check.
    template <class T> T* find(const char* name) const {
        T* widget = screen->template findChild<T*>(QString::fromLatin1(name));
        if (!widget) {
            qFatal("no control named %s", name);
        }
        return widget;
    }

    AppState ownState_;
    AppState* state_;
};

} // namespace velmaro::testing
