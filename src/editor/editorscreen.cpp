#include "editor/editorscreen.h"

#include "app/appstate.h"
#include "ui/fonts.h"
#include "ui/messages.h"
#include "records/numbers.h"
#include "editor/recordtext.h"
#include "records/scanner.h"
#include "editor/searcherror.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>

#include <vector>

namespace velmaro {

namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kNumberSearchTwips = 700;
constexpr int kTextSearchTwips = 2300;
// How often a long search brings its progress dialog up to date.
constexpr qint64 kProgressUpdateMs = 50;

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// A failure that stopped a save before anything was written (a failed write is undone).
QString nothingSaved(const Status& status) {
    QString text = fromStd(status.message());
    if (!text.endsWith(QLatin1Char('.'))) {
        text += QLatin1Char('.');
    }
    return text + QStringLiteral(" Nothing was saved.");
}

template <class T> T* child(QWidget* screen, const char* name) {
    T* widget = screen->findChild<T*>(QString::fromLatin1(name));
    if (!widget) {
        throw std::logic_error(std::string("the screen has no control named ") + name);
    }
    return widget;
}

} // namespace

EditorScreen::EditorScreen(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setAttribute(Qt::WA_DeleteOnClose);
}

EditorScreen::~EditorScreen() = default;

std::int32_t& EditorScreen::current() {
    return state_.*(kind_.current);
}

void EditorScreen::setUpEditor(const EditorKind& kind) {
    kind_ = kind;
    fonts::fitTexts(this);
    bindings_ = std::make_unique<FieldBindings>(this, kind.fields);
    datasearch_ = child<QLineEdit>(this, "datasearch");
    Searchbutton_ = child<QPushButton>(this, "Searchbutton");
    recnodot_ = child<QRadioButton>(this, "recnodot");
    textdot_ = child<QRadioButton>(this, "textdot");
    numberLabel_ = child<QLabel>(this, kind.numberLabel);

    connect(Searchbutton_, &QPushButton::clicked, this, &EditorScreen::Searchbutton_Click);
    connect(recnodot_, &QRadioButton::clicked, this, &EditorScreen::recnodot_Click);
    connect(textdot_, &QRadioButton::clicked, this, &EditorScreen::textdot_Click);
    connect(child<QPushButton>(this, "reset"), &QPushButton::clicked, this,
            &EditorScreen::reset_Click);
    connect(child<QPushButton>(this, "Command5"), &QPushButton::clicked, this,
            &EditorScreen::Command5_Click);
    Form_Load();
}

void EditorScreen::setSearchWidth(int twips) {
    datasearch_->resize((twips + kTwipsPerPixel / 2) / kTwipsPerPixel, datasearch_->height());
}

bool EditorScreen::Form_Load() {
    setSearchWidth(kNumberSearchTwips);
    Searchbutton_->setText(QStringLiteral("Search"));
    (void)state_.file.closeAllFiles();
    if (Status status = state_.file.openRecordFile(state_.dataPath); !status) {
        loaded_ = false;
        messages::warning(this, fromStd(status.message()));
        return false;
    }
    loaded_ = true;
    current() = 0;
    return display();
}

void EditorScreen::showRecord() {
    (void)display();
}

bool EditorScreen::display() {
    const auto position = RecordFile::recordPosition(kind_.kind, current());
    if (!position) {
        return false; // the navigation never forms such a number
    }
    std::vector<std::uint8_t> record(std::size_t(layoutOf(kind_.kind).width));
    Status status = state_.file.seekPosition(*position);
    if (status) {
        status = state_.file.readRecord(kind_.kind, record);
    }
    if (!status) {
        messages::warning(this, fromStd(status.message()));
        return false;
    }
    bindings_->display(record.data());
    numberLabel_->setText(QString::number(current()));
    recordShown(record.data());
    state_.searching = 0;
    return true;
}

void EditorScreen::recordShown(const std::uint8_t*) {}

// A move whose record can not be read keeps the number of the record the screen still shows, so
// that a save writes that record and not the one the move was going to.
void EditorScreen::previousRecord() {
    Searchbutton_->setText(QStringLiteral("Search"));
    const std::int32_t shown = current();
    if (current() >= 1) {
        --current();
    }
    if (!display()) {
        current() = shown;
    }
}

void EditorScreen::nextRecord() {
    Searchbutton_->setText(QStringLiteral("Search"));
    const std::int32_t shown = current();
    if (current() < largestRecordNumber(kind_.kind)) {
        ++current();
    }
    if (!display()) {
        current() = shown;
    }
}

void EditorScreen::reset_Click() {
    const std::int32_t shown = current();
    current() = 0;
    if (!Form_Load()) {
        current() = shown;
    }
}

void EditorScreen::Command5_Click() {
    hide();
    (void)state_.file.closeAllFiles();
    emit exited();
    close();
}

void EditorScreen::closeEvent(QCloseEvent* event) {
    (void)state_.file.closeAllFiles();
    QWidget::closeEvent(event);
}

void EditorScreen::leaveAfterLostFile(const QString& message) {
    messages::warning(this, message);
    Command5_Click();
}

void EditorScreen::chooseNumberSearch() {
    recnodot_->setChecked(true);
    recnodot_Click();
}

void EditorScreen::recnodot_Click() {
    setSearchWidth(kNumberSearchTwips);
    datasearch_->clear();
}

void EditorScreen::textdot_Click() {
    setSearchWidth(kTextSearchTwips);
    datasearch_->clear();
}

bool EditorScreen::saveRecord() {
    const RecordKind kind = kind_.kind;
    const std::int32_t number = current();
    const auto position = RecordFile::recordPosition(kind, number);
    const QString fileName = fromStd(state_.file.path());
    if (!position) {
        messages::warning(this, QStringLiteral("Record %1 has no place in %2. Nothing was saved.")
                                    .arg(number)
                                    .arg(fileName));
        return true;
    }
    // The record as stored: the bytes that no control shows are written back from it.
    std::vector<std::uint8_t> record(std::size_t(layoutOf(kind).width));
    Status status = state_.file.seekPosition(*position);
    if (status) {
        status = state_.file.readRecord(kind, record);
    }
    std::int64_t fileSize = 0;
    if (status) {
        const Result<std::int64_t> sized = state_.file.size();
        if (sized) {
            fileSize = *sized;
        } else {
            status = sized.error();
        }
    }
    if (!status) {
        messages::warning(this, nothingSaved(status));
        return true;
    }

    FieldBindings::Refusal refusal;
    if (!bindings_->collect(record.data(), refusal)) {
        messages::warning(this, refusal.message);
        if (refusal.control) {
            refusal.control->setFocus(Qt::OtherFocusReason);
            if (auto* edit = qobject_cast<QLineEdit*>(refusal.control)) {
                edit->selectAll();
            }
        }
        return true;
    }

    // Saving past the first record without a whole record would leave a gap of zero bytes.
    const std::int64_t firstMissing = wholeRecords(kind, fileSize);
    if (number > firstMissing || std::int64_t(*position) - 1 > fileSize) {
        messages::warning(this, QStringLiteral("Record %1 can not be saved: %2 holds only %3 whole "
                                               "records, and saving there would leave a gap in the "
                                               "file. Nothing was saved.")
                                    .arg(number)
                                    .arg(fileName)
                                    .arg(firstMissing));
        return true;
    }

    status = state_.file.checkStillAtPath();
    if (status) {
        status = state_.file.seekPosition(*position);
    }
    if (status) {
        status = state_.file.writeRecord(kind, record);
    }
    if (!status) {
        messages::warning(this, nothingSaved(status));
        return true;
    }
    (void)state_.file.closeAllFiles();
    if (Status reopened = state_.file.openRecordFile(state_.dataPath); !reopened) {
        leaveAfterLostFile(QStringLiteral("The record was saved, but the file could not be "
                                          "opened again: ") +
                           fromStd(reopened.message()));
        return false;
    }
    return true;
}

void EditorScreen::Searchbutton_Click() {
    if (kind_.showBeforeSearch) {
        showRecord();
    }
    state_.searching = 1;
    if (recnodot_->isChecked()) {
        numberSearch();
    }
    if (textdot_->isChecked()) {
        textSearch();
    }
}

void EditorScreen::numberSearch() {
    if (datasearch_->text().isEmpty()) {
        datasearch_->setText(QStringLiteral("0"));
    }
    const SearchNumber target = readSearchNumber(datasearch_->text().toStdString());
    if (!target.isNumber) {
        state_.searching = 0;
        messages::warning(this,
                          QStringLiteral("\"%1\" is not a record number. Nothing was searched.")
                              .arg(datasearch_->text()));
        return;
    }
    const Result<std::int64_t> sized = state_.file.size();
    if (!sized) {
        state_.searching = 0;
        messages::warning(this, fromStd(sized.error().message()));
        return;
    }
    const std::int64_t fileSize = *sized;
    Searchbutton_->setText(QStringLiteral("Searching"));
    const ScanOutcome outcome = numberSearchOutcome(kind_.kind, fileSize, target.wholeValue);
    current() = outcome.number;
    if (kind_.numberSearchShowsWalk) {
        numberLabel_->setText(QString::number(outcome.number));
    }
    if (outcome.matched) {
        showRecord();
        Searchbutton_->setText(QStringLiteral("Search"));
    }
    if (outcome.endOfFile || outcome.noPosition) {
        state_.searching = 0;
        showSearchError();
    }
}

void EditorScreen::textSearch() {
    if (state_.findNextMarker == "yes") {
        if (current() < largestRecordNumber(kind_.kind)) {
            ++current();
        }
        state_.findNextMarker = "no";
    }
    Searchbutton_->setText(QStringLiteral("Searching"));

    // A text with a character the files can not hold matches no record.
    const auto searchBytes = recordBytesFromText(datasearch_->text());
    const TextPrefixTest test(searchBytes ? kind_.searchFields : std::span<const FieldSpec>(),
                              searchBytes.value_or(std::string()));

    // A long search shows how far it has got, out of how many records, and can be cancelled. The
    // scanner reports after each block of records; while the dialog is up, it is brought up to
    // date and the waiting events (a press of Cancel among them) are handled at most every
    // kProgressUpdateMs, so that painting it takes next to nothing from the search.
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QProgressDialog> progressDialog;
    qint64 lastUpdate = 0;
    const ScanProgress progress = [&](std::int64_t examined, std::int64_t total) {
        const qint64 now = timer.elapsed();
        if (!progressDialog) {
            if (now < progressDelayMs_) {
                return true;
            }
            progressDialog = std::make_unique<QProgressDialog>(this);
            progressDialog->setObjectName(QStringLiteral("searchprogress"));
            progressDialog->setWindowTitle(QStringLiteral("Searching"));
            progressDialog->setWindowModality(Qt::WindowModal);
            progressDialog->setAutoReset(false);
            progressDialog->setAutoClose(false);
            progressDialog->setMinimumDuration(0);
            progressDialog->setRange(0, 1000);
            progressDialog->show();
        } else if (now - lastUpdate < kProgressUpdateMs) {
            return true;
        }
        lastUpdate = now;
        progressDialog->setLabelText(
            QStringLiteral("Searched %L1 of %L2 records").arg(examined).arg(total));
        progressDialog->setValue(int(examined * 1000 / std::max<std::int64_t>(total, 1)));
        QCoreApplication::processEvents();
        return !progressDialog->wasCanceled();
    };

    const Result<ScanOutcome> scanned =
        scanRecords(state_.file, kind_.kind, current(), test, progress);
    progressDialog.reset();
    if (!scanned) {
        state_.searching = 0;
        messages::warning(this, fromStd(scanned.error().message()));
        return;
    }
    const ScanOutcome outcome = *scanned;
    current() = outcome.number;
    if (outcome.cancelled) {
        state_.searching = 0;
        return;
    }
    if (outcome.matched) {
        showRecord();
        state_.findNextMarker = "yes";
        Searchbutton_->setText(QStringLiteral("Search"));
    }
    if (outcome.endOfFile || outcome.noPosition) {
        state_.searching = 0;
        showSearchError();
    }
}

} // namespace velmaro
