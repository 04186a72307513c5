// The search-error dialog: the keys that close it.

#include "editor/searcherror.h"
#include "support/searcherrors.h"

#include <QApplication>
#include <QPushButton>
#include <QtTest>

using namespace velmaro;
using namespace velmaro::testing;

class TestSearchError : public QObject {
    Q_OBJECT
private slots:
    void keysCloseIt_data();
    void keysCloseIt();
};

void TestSearchError::keysCloseIt_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Return on OK") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    QTest::newRow("keypad Enter on OK") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Space on OK") << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << true;
    QTest::newRow("a letter") << int(Qt::Key_A) << int(Qt::NoModifier) << false;
}

void TestSearchError::keysCloseIt() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, closes);
    showSearchError();
    QWidget* dialog = shownSearchError();
    QVERIFY(dialog);
    // Becomes null once the dialog is deleted, which the raw pointer can not show; dialog must not
    // be used after the deferred deletes have run.
    QPointer<QWidget> alive = dialog;
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("Command1"));
    QVERIFY(ok);
    // Each key goes to the OK button; the button does not handle Escape, which passes up to the
    // dialog.
    ok->setFocus();
    QTest::keyClick(ok, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Visibility is compared while a closed dialog still exists: its deletion waits for the
    // DeferredDelete events, which the next line delivers by hand because no event loop runs here.
    QCOMPARE(!dialog->isVisible(), closes);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(alive.isNull(), closes);
    // With the checks passed, only the letter row still has its dialog; closing and deleting it
    // here keeps it from outliving the test.
    if (alive) {
        alive->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QTEST_MAIN(TestSearchError)
#include "tst_searcherror.moc"
