// The browser's table as a spreadsheet: blocks of cells read and written as spreadsheets put them
// on the clipboard, the cells chosen kept as ranges of rows however many, and in the running
// program: choosing with the mouse and the keys, Ctrl+C, Ctrl+V as one change or none, and Ctrl+Y.

#include "browser/changerecords.h"
#include "browser/sheet.h"
#include "browser/windowtesting.h"
#include "records/datafile.h"
#include "records/fieldrules.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>

using namespace velmaro;
using namespace velmaro::browser;
using namespace velmaro::testing;

Q_DECLARE_METATYPE(velmaro::browser::CellRows)

namespace {

// The cell of a shown row (in the model's window) and a column with a caption.
QModelIndex at(BrowserWindow* browser, int row, const std::string& caption) {
    return browser->model()->index(row, columnCaptioned(browser->kind(), caption));
}

void click(BrowserWindow* browser, const QModelIndex& index, Qt::KeyboardModifiers modifiers = {}) {
    QTableView* table = browser->table();
    table->scrollTo(index);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers,
                      table->visualRect(index).center());
}

// The browser in front with its table focused, as a user who clicked into it has it.
void focusTable(BrowserWindow* browser) {
    browser->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(browser));
    browser->table()->setFocus();
}

QString clipboard() {
    return QGuiApplication::clipboard()->text();
}

qint64 fieldAt(std::int64_t number, std::size_t offset) {
    return recordOffset(RecordKind::Player, number) + qint64(offset);
}

} // namespace

class SheetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() {
        QFile::remove(settingsFile());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void blocksAreReadAsSpreadsheetsWriteThem_data();
    void blocksAreReadAsSpreadsheetsWriteThem();
    void cellsAreWrittenSoThatTheyReadBack_data();
    void cellsAreWrittenSoThatTheyReadBack();
    void theCellsChosenAreRangesOfRows();
    void cellsAreChosenWithTheMouseAndTheKeys();
    void copyIsWhatSpreadsheetsPaste();
    void pasteIsOneChangeThatUndoAndRedoTakeBack();
    void pasteThatDoesNotFitWritesNothing_data();
    void pasteThatDoesNotFitWritesNothing();
    void redoIsANewChangeUntilTheNextChange();
    void changeOfTheRowsChosen();
    void takeTheirValueForTheCellsOrRowsChosen();
    void frozenColumnsStayInViewWhileScrollingRight();
};

void SheetTest::blocksAreReadAsSpreadsheetsWriteThem_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<CellRows>("rows");
    QTest::addColumn<int>("ragged");
    QTest::newRow("Excel: CR LF, one after the last row")
        << QByteArray("a\tb\r\nc\td\r\n") << CellRows{{"a", "b"}, {"c", "d"}} << 0;
    QTest::newRow("LF, none after the last row")
        << QByteArray("a\tb\nc\td") << CellRows{{"a", "b"}, {"c", "d"}} << 0;
    QTest::newRow("CR") << QByteArray("a\rb\r") << CellRows{{"a"}, {"b"}} << 0;
    QTest::newRow("one cell") << QByteArray("255\r\n") << CellRows{{"255"}} << 0;
    QTest::newRow("one empty cell") << QByteArray("\r\n") << CellRows{{""}} << 0;
    QTest::newRow("nothing") << QByteArray() << CellRows{} << 0;
    QTest::newRow("empty cells between and at the end")
        << QByteArray("a\t\tb\t\n") << CellRows{{"a", "", "b", ""}} << 0;
    QTest::newRow("an empty row") << QByteArray("a\n\nb\n") << CellRows{{"a"}, {""}, {"b"}} << 0;
    QTest::newRow("quoted: a tab and a line end in a cell")
        << QByteArray("\"x\ty\"\t\"two\r\nlines\"\r\n") << CellRows{{"x\ty", "two\r\nlines"}} << 0;
    QTest::newRow("quoted: doubled quotes")
        << QByteArray("\"say \"\"hi\"\"\"\t\"\"\"\"\n") << CellRows{{"say \"hi\"", "\""}} << 0;
    QTest::newRow("a quote inside a cell is a character")
        << QByteArray("5\" tall\tO\"Neil\n") << CellRows{{"5\" tall", "O\"Neil"}} << 0;
    QTest::newRow("a quote never closed is a character")
        << QByteArray("\"open\tb\n") << CellRows{{"\"open", "b"}} << 0;
    QTest::newRow("a closing quote that does not end the cell")
        << QByteArray("\"ab\"c\td\n") << CellRows{{"\"ab\"c", "d"}} << 0;
    QTest::newRow("UTF-8 as it is") << QByteArray("J\xc3\xb8rn\t\xc5\xa0imek\n")
                                    << CellRows{{"J\xc3\xb8rn", "\xc5\xa0imek"}} << 0;
    QTest::newRow("a shorter row")
        << QByteArray("a\tb\nc\td\ne\n") << CellRows{{"a", "b"}, {"c", "d"}, {"e"}} << 3;
    QTest::newRow("a longer row") << QByteArray("a\nb\tc\n") << CellRows{{"a"}, {"b", "c"}} << 2;
}

void SheetTest::blocksAreReadAsSpreadsheetsWriteThem() {
    QFETCH(QByteArray, text);
    QFETCH(CellRows, rows);
    QFETCH(int, ragged);
    std::optional<std::size_t> raggedRow;
    QCOMPARE(readCellBlock(text.toStdString(), &raggedRow), rows);
    QCOMPARE(raggedRow.value_or(0), std::size_t(ragged));
}

void SheetTest::cellsAreWrittenSoThatTheyReadBack_data() {
    QTest::addColumn<QByteArray>("cell");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QByteArray("Sekul\xc3\xa1s") << QByteArray("Sekul\xc3\xa1s");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("a quote inside") << QByteArray("O\"Neil") << QByteArray("O\"Neil");
    QTest::newRow("a quote first")
        << QByteArray("\"Q\" Smith") << QByteArray("\"\"\"Q\"\" Smith\"");
    QTest::newRow("a tab") << QByteArray("a\tb") << QByteArray("\"a\tb\"");
    QTest::newRow("a line end") << QByteArray("a\nb") << QByteArray("\"a\nb\"");
    QTest::newRow("a CR") << QByteArray("a\rb") << QByteArray("\"a\rb\"");
}

// Each cell as a spreadsheet writes it, and a block of them reads back cell for cell.
void SheetTest::cellsAreWrittenSoThatTheyReadBack() {
    QFETCH(QByteArray, cell);
    QFETCH(QByteArray, written);
    std::string out;
    appendBlockCell(out, cell.toStdString());
    QCOMPARE(QByteArray::fromStdString(out), written);
    std::string block = out + "\tx\r\n";
    appendBlockCell(block, cell.toStdString());
    block += "\t";
    appendBlockCell(block, cell.toStdString());
    block += "\r\n";
    QCOMPARE(readCellBlock(block),
             (CellRows{{cell.toStdString(), "x"}, {cell.toStdString(), cell.toStdString()}}));
}

// Every row of the largest file is one range; ranges are kept within the table, and rows and
// columns are worked out from them.
void SheetTest::theCellsChosenAreRangesOfRows() {
    SheetSelection chosen;
    chosen.setShape(9'988'293, 50);
    chosen.chooseAll();
    QCOMPARE(chosen.ranges(), (std::vector<CellRange>{{0, 9'988'292, 0, 49}}));
    QCOMPARE(chosen.rowCount(), 9'988'293);
    QCOMPARE(chosen.within(4096, 8191), (std::vector<CellRange>{{4096, 8191, 0, 49}}));

    // A click, Shift to another cell (either way), Ctrl beside it.
    chosen.choose({10, 5});
    chosen.extendTo({7, 3});
    QCOMPARE(chosen.ranges(), (std::vector<CellRange>{{7, 10, 3, 5}}));
    chosen.add({20, 8});
    chosen.extendTo({22, 8});
    QCOMPARE(chosen.ranges(), (std::vector<CellRange>{{7, 10, 3, 5}, {20, 22, 8, 8}}));
    QCOMPARE(chosen.anchor(), (Cell{20, 8}));
    QVERIFY(chosen.contains({21, 8}) && !chosen.contains({21, 7}) && !chosen.contains({11, 4}));
    QCOMPARE(chosen.rowRuns(), (std::vector<RowRun>{{7, 10}, {20, 22}}));
    QCOMPARE(chosen.rowCount(), 7);
    QCOMPARE(chosen.columns(), (std::vector<int>{3, 4, 5, 8}));
    QCOMPARE(chosen.columnsInRow(21), (std::vector<int>{8}));
    QCOMPARE(chosen.within(9, 20), (std::vector<CellRange>{{9, 10, 3, 5}, {20, 20, 8, 8}}));

    // Whole rows stay whole as they are extended; overlapping rows count once.
    chosen.add({8, 2}, SheetSelection::Span::Rows);
    chosen.extendTo({12, 40});
    QCOMPARE(chosen.ranges().back(), (CellRange{8, 12, 0, 49}));
    QCOMPARE(chosen.rowRuns(), (std::vector<RowRun>{{7, 12}, {20, 22}}));
    // Ctrl+Space: the last range's columns, every row.
    chosen.choose({3, 4});
    chosen.extendTo({5, 6});
    chosen.widenLast(SheetSelection::Span::Columns);
    QCOMPARE(chosen.ranges(), (std::vector<CellRange>{{0, 9'988'292, 4, 6}}));

    // Fewer rows shown (a filter): what is left of the ranges, none past the end.
    chosen.add({9'000'000, 0});
    chosen.setShape(100, 5);
    QCOMPARE(chosen.ranges(), (std::vector<CellRange>{{0, 99, 4, 4}}));
    chosen.extendTo({500, 9}); // the anchor's row is gone: the cell alone, within the table
    QCOMPARE(chosen.ranges(), (std::vector<CellRange>{{99, 99, 4, 4}}));
    chosen.setShape(0, 5);
    QVERIFY(chosen.empty());
}

// Clicks, Shift+click, Ctrl+click, the record number's column, Shift and a key, Ctrl+A: the
// cells chosen reach rows the table's model is not given at the time, and the model's view
// holds only what of them it shows.
void SheetTest::cellsAreChosenWithTheMouseAndTheKeys() {
    Running run;
    constexpr int kRecords = 400;
    run.data.write(samplePlayers(kRecords));
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(browser);
    browser->resize(800, 400);
    browser->setWindowRows(16);
    QVERIFY(settle(browser));
    focusTable(browser);
    QTableView* table = browser->table();
    const int caps = columnCaptioned(RecordKind::Player, "Caps");
    const int goals = columnCaptioned(RecordKind::Player, "International Goals");
    const int last = browser->model()->columnCount() - 1;
    const auto ranges = [&] { return browser->selection().ranges(); };

    click(browser, at(browser, 2, "Caps"));
    QCOMPARE(ranges(), (std::vector<CellRange>{{2, 2, caps, caps}}));
    QVERIFY(table->selectionModel()->isSelected(at(browser, 2, "Caps")));
    click(browser, at(browser, 4, "International Goals"), Qt::ShiftModifier);
    QCOMPARE(ranges(), (std::vector<CellRange>{{2, 4, caps, goals}}));
    QCOMPARE(table->currentIndex(), at(browser, 4, "International Goals"));
    click(browser, at(browser, 7, "Last Name"), Qt::ControlModifier);
    QCOMPARE(ranges().size(), std::size_t(2));
    QVERIFY(table->selectionModel()->isSelected(at(browser, 3, "Caps")) &&
            table->selectionModel()->isSelected(at(browser, 7, "Last Name")) &&
            !table->selectionModel()->isSelected(at(browser, 6, "Last Name")));
    QCOMPARE(browser->findChild<QPushButton*>(QStringLiteral("changerecords"))->text(),
             QStringLiteral("C&hange 4 Records..."));

    // A drag from a cell over others.
    const QPoint from = table->visualRect(at(browser, 1, "First Name")).center();
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, table->visualRect(at(browser, 3, "Last Name")).center(),
                     table->viewport()->mapToGlobal(from), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &move);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {},
                        table->visualRect(at(browser, 3, "Last Name")).center());
    const int first = columnCaptioned(RecordKind::Player, "First Name");
    QCOMPARE(ranges(), (std::vector<CellRange>{{1, 3, first, first + 1}}));

    // The record number's column chooses rows; Shift and the arrows go on from there, past the
    // rows the model is given, and back.
    click(browser, at(browser, 1, "No."));
    QCOMPARE(ranges(), (std::vector<CellRange>{{1, 1, 0, last}}));
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
        QCoreApplication::processEvents();
    }
    QCOMPARE(ranges(), (std::vector<CellRange>{{1, 41, 0, last}}));
    QVERIFY(browser->model()->windowStart() > 0);
    QCOMPARE(browser->currentShownRow(), 41);
    // Shift+Ctrl+End: to the last row.
    QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(ranges(), (std::vector<CellRange>{{1, kRecords - 1, 0, last}}));
    // What the view is given is what it shows of the rows: one range, not a row each.
    QCOMPARE(table->selectionModel()->selection().size(), 1);
    QCOMPARE(table->selectionModel()->selection().front().height(), browser->model()->rowCount());

    // A plain key moves on and chooses only the current cell; Shift+Space its row, Ctrl+Space
    // its column.
    QTest::keyClick(table, Qt::Key_Up);
    QCOMPARE(ranges(), (std::vector<CellRange>{{kRecords - 2, kRecords - 2, 0, 0}}));
    QTest::keyClick(table, Qt::Key_Right);
    QTest::keyClick(table, Qt::Key_Space, Qt::ShiftModifier);
    QCOMPARE(ranges(), (std::vector<CellRange>{{kRecords - 2, kRecords - 2, 0, last}}));
    QTest::keyClick(table, Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(ranges(), (std::vector<CellRange>{{0, kRecords - 1, 0, last}}));

    // Shift+click after the bar took the table far away: from the anchor there.
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    click(browser, at(browser, 3, "Caps"));
    browser->rowScroll()->setValue(300);
    QCoreApplication::processEvents();
    const QModelIndex far = browser->model()->index(table->rowAt(5), caps);
    const std::int64_t farRow = browser->model()->windowStart() + far.row();
    QVERIFY(farRow > 290);
    click(browser, far, Qt::ShiftModifier);
    QCOMPARE(ranges(), (std::vector<CellRange>{{3, farRow, caps, caps}}));

    // Ctrl+A: every cell, as one range.
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(ranges(), (std::vector<CellRange>{{0, kRecords - 1, 0, last}}));
    QCOMPARE(browser->findChild<QPushButton*>(QStringLiteral("changerecords"))->text(),
             QStringLiteral("C&hange 400 Records..."));

    // Tab in a cell's editor goes on to the next cell, and chooses it.
    click(browser, at(browser, 2, "Caps"));
    QTest::keyClick(table, Qt::Key_F2);
    auto* box = table->findChild<QLineEdit*>(QStringLiteral("celleditor"));
    QVERIFY(box);
    QTest::keyClick(box, Qt::Key_Tab);
    const std::int64_t row = browser->model()->windowStart() + 2;
    QCOMPARE(ranges(), (std::vector<CellRange>{{row, row, goals, goals}}));

    // Another sort shows other rows: nothing is chosen then.
    clickHeader(browser, "Caps");
    QVERIFY(settle(browser));
    QVERIFY(browser->selection().empty());
    QVERIFY(table->selectionModel()->selection().isEmpty());
    QVERIFY(run.program.messages.texts.isEmpty());
}

// Ctrl+C puts the cells chosen on the clipboard as a spreadsheet pastes them, in the rows' order
// shown; Ctrl+Shift+C with the columns' captions first. Cells that Ctrl+click left out of the
// rows and columns copied stay empty; more rows than the copy takes are refused.
void SheetTest::copyIsWhatSpreadsheetsPaste() {
    Running run;
    std::vector<PlayerRecord> list = players();
    setText(list[1].firstname, "\"Q\" Ann");
    setText(list[5].firstname, "J\xf8rn"); // ø in the file's character set
    run.data.write(list);
    BrowserWindow* browser = run.browse(RecordKind::Player);
    clickHeader(browser, "Caps");
    QVERIFY(settle(browser)); // 3, 0, 4, 2, 1, 5
    focusTable(browser);
    QTableView* table = browser->table();
    const QString end = QString::fromLatin1(
#ifdef Q_OS_WIN
        "\r\n"
#else
        "\n"
#endif
    );

    click(browser, at(browser, 4, "First Name"));
    click(browser, at(browser, 5, "Caps"), Qt::ShiftModifier);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard(), QStringLiteral("\"\"\"Q\"\" Ann\"\tBrown\tWales\t100") + end +
                              QStringLiteral("J\u00f8rn\tbrown\tWales\t255") + end);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboard(), QStringLiteral("First Name\tLast Name\tNationality\tCaps") + end +
                              QStringLiteral("\"\"\"Q\"\" Ann\"\tBrown\tWales\t100") + end +
                              QStringLiteral("J\u00f8rn\tbrown\tWales\t255") + end);

    // Whole rows from the number's column: the record number, the team, check boxes as 1 and 0.
    click(browser, at(browser, 0, "No."));
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QStringList cells = clipboard().split(QLatin1Char('\t'));
    QCOMPARE(cells.size(), browser->model()->columnCount());
    QCOMPARE(cells.value(0), QStringLiteral("3"));
    QCOMPARE(cells.value(columnCaptioned(RecordKind::Player, "Goalkeeper")),
             QStringLiteral("1")); // its byte 2
    QCOMPARE(cells.value(columnCaptioned(RecordKind::Player, "Team No.")), QString());

    // Apart: the rows and columns of both, the cells not chosen empty.
    click(browser, at(browser, 0, "Caps"));
    click(browser, at(browser, 2, "Last Name"), Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard(), QStringLiteral("\t0") + end + QStringLiteral("Zulu\t") + end);

    // More rows than a copy takes: said, and the clipboard keeps what it held.
    browser->setCopyRowLimit(5);
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard(), QStringLiteral("\t0") + end + QStringLiteral("Zulu\t") + end);
    QCOMPARE(run.program.messages.texts,
             QStringList{QStringLiteral("6 rows are chosen; at most 5 are copied at a time. "
                                        "Export CSV... writes every row shown into a file that "
                                        "spreadsheets open.")});
}

// A block from a spreadsheet goes in from the current cell down the rows shown (sorted here),
// every cell through the field rules; the change of more than one record is shown and asked
// first, written as one change that one Ctrl+Z takes back and Ctrl+Y brings again.
void SheetTest::pasteIsOneChangeThatUndoAndRedoTakeBack() {
    Running run;
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.browse(RecordKind::Player);
    clickHeader(browser, "Last Name");
    QVERIFY(settle(browser)); // adams 2, brown 5, Brown 1, smith 0, Smith 3, Zulu 4
    focusTable(browser);
    QTableView* table = browser->table();
    click(browser, at(browser, 1, "Last Name"));

    // A block with a tab in a quoted cell: a tab is no character a name can hold, and the whole
    // block is refused.
    QGuiApplication::clipboard()->setText(QStringLiteral("\"Brown\tJr\"\tWales\t7\r\n"));
    messages::setAnswer(true);
    QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
    messages::setAnswer(false);
    QCOMPARE(run.program.messages.texts.size(), 1);
    QVERIFY2(run.program.messages.texts.front().startsWith(
                 QStringLiteral("1 cell of the block can not be pasted; nothing was pasted:\n"
                                "Record 5 (row 1 of the block), Last Name: \"Brown<U+0009>Jr\"")),
             qPrintable(run.program.messages.texts.front()));
    QCOMPARE(fileBytes(run.data.players()), before);

    // As Excel puts three rows of three columns on the clipboard: a name that has to be quoted,
    // a name in accents, a value that is what the cell holds already. No to the question writes
    // nothing.
    run.program.messages.texts.clear();
    QGuiApplication::clipboard()->setText(
        QStringLiteral("\"Brown \"\"Jr\"\"\"\tWales\t7\r\nBr\u00f6wn\tScotland\t100\r\nbrown\t"
                       "Wales\t9\r\n"));
    QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(run.program.messages.texts.size(), 1);
    const QString question = run.program.messages.texts.front();
    QVERIFY2(question.startsWith(QStringLiteral("Paste 3 rows of 3 columns from record 5, Last "
                                                "Name on?\n\n3 of 3 records change; 0 already "
                                                "hold the value.\nRecord 5: Last Name: brown "
                                                "\u2192 Brown \"Jr\"; Caps: 255 \u2192 7\n")),
             qPrintable(question));
    QCOMPARE(fileBytes(run.data.players()), before);

    run.program.messages.texts.clear();
    messages::setAnswer(true);
    QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
    messages::setAnswer(false);
    QCOMPARE(run.program.messages.texts.size(), 1); // the question alone
    QByteArray expected = before;
    const auto put = [&](std::int64_t number, std::size_t offset, const QByteArray& bytes) {
        expected.replace(fieldAt(number, offset), bytes.size(), bytes);
    };
    put(5, offsetof(PlayerRecord, lastname), QByteArray("Brown \"Jr\"\0", 11));
    put(5, offsetof(PlayerRecord, caps), QByteArray(1, char(7)));
    put(1, offsetof(PlayerRecord, lastname), QByteArray("Br\xf6wn", 5));
    put(1, offsetof(PlayerRecord, nation), QByteArray("Scotland", 8));
    // Record 0 (smith) became brown, Wales and 9 caps: as it was but the name.
    put(0, offsetof(PlayerRecord, lastname), QByteArray("brown", 5));
    put(0, offsetof(PlayerRecord, nation), QByteArray("Wales\0\0\0", 8));
    QCOMPARE(fileBytes(run.data.players()), expected);
    QCOMPARE(browser->changesMade().size(), std::size_t(1));
    QCOMPARE(cell(browser, 1, "Last Name"), QStringLiteral("Brown \"Jr\""));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{2, 5, 1, 0, 3, 4}));

    // One Ctrl+Z takes the whole paste back, Ctrl+Y brings it again.
    messages::setAnswer(true);
    QTest::keyClick(browser, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fileBytes(run.data.players()), before);
    QTest::keyClick(browser, Qt::Key_Y, Qt::ControlModifier);
    messages::setAnswer(false);
    QCOMPARE(fileBytes(run.data.players()), expected);
    QVERIFY2(
        run.program.messages.texts.last().startsWith(QStringLiteral("Redo the change of ") +
                                                     QString::fromStdString(browser->dataPath()) +
                                                     QStringLiteral(" that was undone (Paste)?")),
        qPrintable(run.program.messages.texts.last()));

    // A copy with the captions pasted back where it came from changes nothing.
    run.program.messages.texts.clear();
    click(browser, at(browser, 0, "First Name"));
    click(browser, at(browser, 5, "Team"), Qt::ShiftModifier);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    click(browser, at(browser, 0, "First Name"));
    QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(run.program.messages.texts,
             QStringList{QStringLiteral("The cells already hold the block's values; nothing was "
                                        "changed.")});
    QCOMPARE(fileBytes(run.data.players()), expected);
}

void SheetTest::pasteThatDoesNotFitWritesNothing_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("message");
    // The table in the file's order: records 0 to 5.
    QTest::newRow("past the last column")
        << 0 << "Tackling"
        << "1\t1\t1\n"
        << "The block on the clipboard is 3 columns wide; from Tackling on, the table has 2. "
           "Nothing was pasted.";
    QTest::newRow("past the last row")
        << 4 << "Caps"
        << "1\n2\n3\n"
        << "The block on the clipboard has 3 rows; from record 4, Caps down, the table shows 2. "
           "Nothing was pasted.";
    QTest::newRow("a value refused, two rows down")
        << 1 << "Caps"
        << "5\n256\n7\n"
        << "1 cell of the block can not be pasted; nothing was pasted:\nRecord 2 (row 2 of the "
           "block), Caps: \"256\" is not a whole number from 0 to 255.";
    QTest::newRow("a name longer than its field, not cut")
        << 0 << "First Name" << QString(31, u'x') + "\n"
        << "1 cell of the block can not be pasted; nothing was pasted:\nRecord 0 (row 1 of the "
           "block), First Name: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" is longer than 30 characters";
    QTest::newRow("a column that shows no field of its own")
        << 2 << "Club"
        << "Club9\t7\n"
        << "1 cell of the block can not be pasted; nothing was pasted:\nRecord 2 (row 1 of the "
           "block), Team No.: \"7\" can not be pasted; the column can not be changed (it shows "
           "\"1\").";
    QTest::newRow("whole rows pasted at other records")
        << 3 << "No."
        << "2\t1002\tFirst2\n"
        << "1 cell of the block can not be pasted; nothing was pasted:\nRecord 3 (row 1 of the "
           "block), No.: \"2\" can not be pasted; the column can not be changed (it shows \"3\").";
    QTest::newRow("rows of other lengths")
        << 0 << "Caps"
        << "1\t2\n3\n"
        << "The block on the clipboard is no block of cells: its first row has 2 cells, row 2 "
           "has 1 cell. Nothing was pasted.";
    QTest::newRow("no text") << 0 << "Caps"
                             << ""
                             << "The clipboard holds no cells to paste.";
}

// A block that does not fit the table from the current cell, or a cell that the field rules
// refuse: said, naming the cell, and nothing written.
void SheetTest::pasteThatDoesNotFitWritesNothing() {
    QFETCH(int, row);
    QFETCH(QString, caption);
    QFETCH(QString, block);
    QFETCH(QString, message);
    Running run;
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(settle(browser));
    focusTable(browser);
    click(browser, at(browser, row, caption.toStdString()));
    QGuiApplication::clipboard()->setText(block);
    messages::setAnswer(true);
    QTest::keyClick(browser->table(), Qt::Key_V, Qt::ControlModifier);
    messages::setAnswer(false);
    QCOMPARE(run.program.messages.texts.size(), 1);
    QVERIFY2(run.program.messages.texts.front().startsWith(message),
             qPrintable(run.program.messages.texts.front()));
    QCOMPARE(fileBytes(run.data.players()), before);
    QVERIFY(browser->changesMade().empty());
}

// Ctrl+Y and Ctrl+Shift+Z redo what the window's Ctrl+Z undid, newest first, each a change of
// the history of its own that Ctrl+Z takes back again; a new change from the window leaves
// nothing to redo.
void SheetTest::redoIsANewChangeUntilTheNextChange() {
    Running run;
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.browse(RecordKind::Player);
    const int caps = columnCaptioned(RecordKind::Player, "Caps");
    QVERIFY(browser->editCell(1, caps, "11", browser->model()->recordBytes(1)));
    const QByteArray once = fileBytes(run.data.players());
    QVERIFY(browser->editCell(2, caps, "12", browser->model()->recordBytes(2)));
    const QByteArray twice = fileBytes(run.data.players());
    QCOMPARE(twice[fieldAt(2, offsetof(PlayerRecord, caps))], char(12));

    messages::setAnswer(true);
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(browser, k, modifiers);
        QCoreApplication::processEvents();
    };
    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fileBytes(run.data.players()), before);
    key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(fileBytes(run.data.players()), once);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(fileBytes(run.data.players()), twice);
    key(Qt::Key_Z, Qt::ControlModifier); // the redo taken back
    QCOMPARE(fileBytes(run.data.players()), once);
    key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(fileBytes(run.data.players()), twice);

    // Each undo and redo is in the history, as its own change.
    {
        DataFile::Options options;
        options.history = run.program.state.history;
        auto data = DataFile::open(run.data.players().toStdString(), RecordKind::Player, options);
        QVERIFY(data);
        auto journal = (*data)->history();
        QVERIFY(journal);
        auto entries = (*journal)->entries(0);
        QVERIFY(entries);
        QCOMPARE(entries->size(), std::size_t(2 + 2 + 2 + 1 + 1));
    }

    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fileBytes(run.data.players()), once);
    QVERIFY(browser->editCell(3, caps, "13", browser->model()->recordBytes(3)));
    run.program.messages.texts.clear();
    key(Qt::Key_Y, Qt::ControlModifier);
    messages::setAnswer(false);
    QCOMPARE(run.program.messages.texts,
             QStringList{QStringLiteral("No change undone in this window to redo (%1).")
                             .arg(QString::fromStdString(browser->dataPath()))});
    QCOMPARE(fileBytes(run.data.players())[fieldAt(2, offsetof(PlayerRecord, caps))],
             before[fieldAt(2, offsetof(PlayerRecord, caps))]);
}

// Change N Records on rows chosen (Ctrl+click in the number's column) offers them first, and every
// row shown beside; only the rows chosen change.
void SheetTest::changeOfTheRowsChosen() {
    Running run;
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.browse(RecordKind::Player);
    clickHeader(browser, "Caps");
    QVERIFY(settle(browser)); // 3, 0, 4, 2, 1, 5
    focusTable(browser);
    click(browser, at(browser, 1, "No."));
    click(browser, at(browser, 4, "No."), Qt::ControlModifier);
    auto* button = browser->findChild<QPushButton*>(QStringLiteral("changerecords"));
    QCOMPARE(button->text(), QStringLiteral("C&hange 2 Records..."));
    QTest::mouseClick(button, Qt::LeftButton);
    const QPointer<ChangeRecordsDialog> dialog = browser->findChild<ChangeRecordsDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(dialog->chosenRowsButton()->isVisible() && dialog->chosenRowsButton()->isChecked());
    QCOMPARE(dialog->chosenRowsButton()->text(), QStringLiteral("The 2 rows cho&sen"));
    QCOMPARE(dialog->shownRowsButton()->text(), QStringLiteral("Every &row shown (6)"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Change 2 Records"));
    dialog->column()->setCurrentIndex(dialog->column()->findData(QStringLiteral("caps")));
    dialog->valueBox()->setText(QStringLiteral("+1"));
    const auto press = [&](const char* name) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(name)), Qt::LeftButton);
        QCoreApplication::processEvents();
    };
    dialog->shownRowsButton()->setChecked(true);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Change 6 Records"));
    press("changepreview");
    QVERIFY2(dialog->previewText()->toPlainText().startsWith(QStringLiteral("5 of 6 records")),
             qPrintable(dialog->previewText()->toPlainText()));
    dialog->chosenRowsButton()->setChecked(true);
    QVERIFY(dialog->previewText()->toPlainText().isEmpty()); // out of date
    press("changepreview");
    QVERIFY2(dialog->previewText()->toPlainText().startsWith(
                 QStringLiteral("2 of 2 records change; 0 already hold the value.\n"
                                "Record 0: Caps: 9 \u2192 10\nRecord 1: Caps: 100 \u2192 101")),
             qPrintable(dialog->previewText()->toPlainText()));
    press("changeapply");
    QVERIFY(!dialog || !dialog->isVisible());
    QByteArray expected = before;
    expected[fieldAt(0, offsetof(PlayerRecord, caps))] = char(10);
    expected[fieldAt(1, offsetof(PlayerRecord, caps))] = char(101);
    QCOMPARE(fileBytes(run.data.players()), expected);
    QVERIFY(run.program.messages.texts.isEmpty());

    // One row chosen: the dialog is over the rows shown, as before.
    click(browser, at(browser, 2, "Caps"));
    QCOMPARE(button->text(), QStringLiteral("C&hange 6 Records..."));
    ChangeRecordsDialog* again = browser->showChangeDialog();
    QVERIFY(!again->chosenRowsButton()->isVisible() && !again->chosenRowsOnly());
    again->reject();
}

// During a comparison, Take Their Value gives the cells chosen that differ the other directory's
// values; rows chosen in the number's column take every cell that differs. One change each, which
// one Ctrl+Z takes back; a record only the other file holds is left out, and said so.
void SheetTest::takeTheirValueForTheCellsOrRowsChosen() {
    Running run;
    QTemporaryDir otherDir;
    std::vector<PlayerRecord> other = players();
    other[1].caps = 101;
    setText(other[1].lastname, "Browne");
    other[4].goaltick = 2;
    other.push_back(samplePlayer(6));
    QVERIFY(writeFileBytes(otherDir.filePath(QStringLiteral("players.db1")), dataFile(other)));
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(browser->compareWith(QFile::encodeName(otherDir.path()).toStdString()));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{1, 4, 6}));
    focusTable(browser);
    auto* take = browser->findChild<QPushButton*>(QStringLiteral("takevalues"));
    QVERIFY(take->isVisible());
    const auto marked = [&](int row, const std::string& caption) {
        return at(browser, row, caption).data(Qt::BackgroundRole).isValid();
    };

    // One cell: only it, without a question.
    click(browser, at(browser, 0, "Caps"));
    QTest::mouseClick(take, Qt::LeftButton);
    QVERIFY2(run.program.messages.texts.isEmpty(),
             qPrintable(run.program.messages.texts.join(QLatin1Char('\n'))));
    QByteArray expected = before;
    expected[fieldAt(1, offsetof(PlayerRecord, caps))] = char(101);
    QCOMPARE(fileBytes(run.data.players()), expected);
    QVERIFY(!marked(0, "Caps") && marked(0, "Last Name"));

    // The rows, from the number's column: every cell that differs, the record only the other
    // file holds left out.
    click(browser, at(browser, 0, "No."));
    click(browser, at(browser, 2, "No."), Qt::ShiftModifier);
    messages::setAnswer(true);
    QTest::mouseClick(take, Qt::LeftButton);
    messages::setAnswer(false);
    QCOMPARE(run.program.messages.texts.size(), 1);
    const QString question = run.program.messages.texts.front();
    QVERIFY2(question.startsWith(QStringLiteral("Take the values of ")) &&
                 question.contains(QStringLiteral("for 2 records?\n\n2 of 3 records change")) &&
                 question.contains(QStringLiteral("Record 1: Last Name: Brown \u2192 Browne")) &&
                 question.contains(QStringLiteral("Record 4: Goalkeeper: 0 \u2192 1")) &&
                 question.endsWith(QStringLiteral("1 record only the other file holds is left "
                                                  "out: Export Differences... and File, Import "
                                                  "add them.")),
             qPrintable(question));
    expected.replace(fieldAt(1, offsetof(PlayerRecord, lastname)), 6, "Browne");
    expected[fieldAt(4, offsetof(PlayerRecord, goaltick))] = char(2);
    QCOMPARE(fileBytes(run.data.players()), expected);
    QVERIFY(!marked(0, "Last Name") && !marked(1, "Goalkeeper") && marked(2, "Caps"));
    QCOMPARE(browser->changesMade().size(), std::size_t(2));

    // One Ctrl+Z takes the rows' change back; the comparison is made again.
    messages::setAnswer(true);
    QTest::keyClick(browser, Qt::Key_Z, Qt::ControlModifier);
    messages::setAnswer(false);
    QVERIFY(settle(browser));
    expected = before;
    expected[fieldAt(1, offsetof(PlayerRecord, caps))] = char(101);
    QCOMPARE(fileBytes(run.data.players()), expected);
    QVERIFY(browser->isComparing());
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{1, 4, 6}));
}

// Scrolled right, the record number and the names stay at the table's left edge, over the same
// rows; the current cell moves under and out from them, a click there chooses as in the table, and
// an edit of a frozen cell scrolls back to where the table shows it.
void SheetTest::frozenColumnsStayInViewWhileScrollingRight() {
    Running run;
    run.data.write(samplePlayers(200));
    BrowserWindow* browser = run.browse(RecordKind::Player);
    browser->resize(800, 400);
    browser->setWindowRows(16);
    QVERIFY(settle(browser));
    focusTable(browser);
    auto* table = qobject_cast<RosterTable*>(browser->table());
    QVERIFY(table);
    QCOMPARE(table->frozenColumns(), columnCaptioned(RecordKind::Player, "Last Name") + 1);
    QTableView* frozen = table->frozenView();
    QVERIFY(frozen && !frozen->isVisible()); // at the left edge the table shows them itself
    const int frozenWidth = table->columnViewportPosition(table->frozenColumns());

    // Right from Last Name to Ability: the table scrolls, the names stay.
    click(browser, at(browser, 1, "Last Name"));
    const int ability = columnCaptioned(RecordKind::Player, "Ability");
    for (int c = table->currentIndex().column(); c < ability; ++c) {
        QTest::keyClick(table, Qt::Key_Right);
    }
    QCOMPARE(table->currentIndex().column(), ability);
    QVERIFY(table->horizontalScrollBar()->value() > 0);
    QVERIFY(frozen->isVisible());
    QCOMPARE(frozen->geometry().topLeft(), table->viewport()->geometry().topLeft() -
                                               QPoint(0, table->horizontalHeader()->height()));
    QCOMPARE(frozen->viewport()->width(), frozenWidth);
    QVERIFY(table->columnViewportPosition(ability) >= frozenWidth);
    // Back to the left under them: a column behind the frozen ones comes out to their right.
    const int nation = columnCaptioned(RecordKind::Player, "Nationality");
    for (int c = ability; c > nation; --c) {
        QTest::keyClick(table, Qt::Key_Left);
    }
    QCOMPARE(table->currentIndex().column(), nation);
    QCOMPARE(table->columnViewportPosition(nation), frozenWidth); // here: the left edge
    QVERIFY(!frozen->isVisible());
    table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());

    // The same rows as the table, wherever the bar takes them.
    browser->rowScroll()->setValue(150);
    QCoreApplication::processEvents();
    QVERIFY(frozen->isVisible());
    QCOMPARE(frozen->rowAt(5), table->rowAt(5));
    QCOMPARE(frozen->verticalScrollBar()->value(), table->verticalScrollBar()->value());
    const int top = table->rowAt(0);
    QCOMPARE(frozen->indexAt(QPoint(2, 2)).data(RosterModel::TextRole).toString(),
             QString::number(browser->model()->recordAt(top)));

    // A click on a frozen cell: current and chosen, and the table stays scrolled.
    const int across = table->horizontalScrollBar()->value();
    const QModelIndex name =
        browser->model()->index(top + 2, frozenColumnsOf(RecordKind::Player) - 1);
    QTest::mouseClick(frozen->viewport(), Qt::LeftButton, {}, frozen->visualRect(name).center());
    QCOMPARE(table->currentIndex(), name);
    QCOMPARE(browser->selection().ranges(),
             (std::vector<CellRange>{{150 + 2, 150 + 2, name.column(), name.column()}}));
    QCOMPARE(table->horizontalScrollBar()->value(), across);
    QVERIFY(table->hasFocus());
    // Shift+click in the table from there.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      table->visualRect(browser->model()->index(top + 4, nation + 1)).center());
    QCOMPARE(browser->selection().ranges(),
             (std::vector<CellRange>{{152, 154, name.column(), nation + 1}}));

    // F2 on a frozen cell edits it where the table shows it; Enter writes it.
    QTest::mouseClick(frozen->viewport(), Qt::LeftButton, {}, frozen->visualRect(name).center());
    QTest::keyClick(table, Qt::Key_F2);
    QCOMPARE(table->horizontalScrollBar()->value(), 0);
    QVERIFY(!frozen->isVisible());
    auto* box = table->findChild<QLineEdit*>(QStringLiteral("celleditor"));
    QVERIFY(box && box->isVisible());
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("Frost"));
    QTest::keyClick(box, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const std::int64_t number = browser->model()->recordAt(name.row());
    QCOMPARE(
        fileBytes(run.data.players()).mid(fieldAt(number, offsetof(PlayerRecord, lastname)), 6),
        QByteArray("Frost\0", 6));
    QVERIFY2(run.program.messages.texts.isEmpty(),
             qPrintable(run.program.messages.texts.join(QLatin1Char('\n'))));

    // A click on a frozen caption sorts, as the table's does.
    table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
    QVERIFY(frozen->isVisible());
    QHeaderView* header = frozen->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    QVERIFY(settle(browser));
    QCOMPARE(browser->model()->recordAtShown(0), 199); // the number, descending
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

    // The teams' names.
    BrowserWindow* teams = run.browse(RecordKind::Team);
    QCOMPARE(qobject_cast<RosterTable*>(teams->table())->frozenColumns(),
             columnCaptioned(RecordKind::Team, "Team Name (short)") + 1);
}

QTEST_MAIN(SheetTest)
#include "tst_sheet.moc"
