#include "browser/rostertable.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace velmaro::browser {

// The view of the frozen columns: never focused, never scrolled across, never edited; what the
// mouse does in it is the table's.
class FrozenColumns : public QTableView {
public:
    explicit FrozenColumns(RosterTable* table) : QTableView(table), table_(table) {
        setObjectName(QStringLiteral("frozencolumns"));
        setFocusPolicy(Qt::NoFocus);
        setEditTriggers(NoEditTriggers);
        setAutoScroll(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameStyle(QFrame::NoFrame);
        setModel(table->model());
        setSelectionModel(table->selectionModel());
        setSelectionMode(table->selectionMode());
        setAlternatingRowColors(table->alternatingRowColors());
        setWordWrap(table->wordWrap());
        setVerticalScrollMode(table->verticalScrollMode());
        verticalHeader()->hide();
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        verticalHeader()->setDefaultSectionSize(table->verticalHeader()->defaultSectionSize());
        horizontalHeader()->setHighlightSections(false);
        horizontalHeader()->setSortIndicatorShown(
            table->horizontalHeader()->isSortIndicatorShown());
        horizontalHeader()->setSectionsClickable(true);
    }

    // Only the table scrolls it (along with its own rows).
    void scrollTo(const QModelIndex&, ScrollHint) override {}

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex&,
                                                         const QEvent*) const override {
        return QItemSelectionModel::NoUpdate;
    }
    void mousePressEvent(QMouseEvent* event) override {
        table_->setFocus(Qt::MouseFocusReason);
        dragging_ = false;
        if (event->button() == Qt::LeftButton) {
            if (const QModelIndex index = indexAt(event->position().toPoint()); index.isValid()) {
                dragging_ = true;
                dragged_ = index;
                emit table_->cellChosen(index, event->modifiers(), RosterTable::Choice::Click);
                selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            }
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
            return;
        }
        // Past the frozen columns, the cell the table shows there.
        const QPoint at = event->position().toPoint();
        const QModelIndex index =
            at.x() < viewport()->width()
                ? indexAt(at)
                : table_->indexAt(table_->viewport()->mapFrom(viewport(), at));
        if (index.isValid() && index != dragged_) {
            dragged_ = index;
            emit table_->cellChosen(index, event->modifiers(), RosterTable::Choice::Drag);
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (const QModelIndex index = indexAt(event->position().toPoint()); index.isValid()) {
            emit table_->doubleClicked(index);
        }
    }
    void wheelEvent(QWheelEvent* event) override {
        QCoreApplication::sendEvent(table_->viewport(), event);
    }
    void paintEvent(QPaintEvent* event) override {
        QTableView::paintEvent(event);
        paintCurrentCell(this);
        // Their right edge, as a spreadsheet marks where its frozen columns end.
        QPainter painter(viewport());
        painter.fillRect(QRect(viewport()->width() - 2, 0, 2, viewport()->height()),
                         palette().color(QPalette::Dark));
    }

private:
    RosterTable* table_;
    bool dragging_ = false;
    QPersistentModelIndex dragged_;
};

RosterTable::RosterTable(QWidget* parent) : QTableView(parent) {}

RosterTable::~RosterTable() = default;

void RosterTable::setFrozenColumns(int columns) {
    delete frozen_;
    frozen_ = nullptr;
    frozenCount_ = std::max(columns, 0);
    if (frozenCount_ == 0 || !model()) {
        return;
    }
    // Scrolled by the pixel, so that the columns beside the frozen ones come out exactly.
    setHorizontalScrollMode(ScrollPerPixel);
    frozen_ = new FrozenColumns(this);
    for (int c = 0; c < frozenCount_; ++c) {
        frozen_->setColumnWidth(c, columnWidth(c));
    }
    connect(horizontalHeader(), &QHeaderView::sectionResized, frozen_,
            [this](int section, int, int size) {
                if (section < frozenCount_) {
                    frozen_->setColumnWidth(section, size);
                    placeFrozen();
                }
            });
    connect(frozen_->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int size) {
                if (section < frozenCount_ && columnWidth(section) != size) {
                    setColumnWidth(section, size);
                }
            });
    // A click on a frozen caption is a click on the table's.
    connect(frozen_->horizontalHeader(), &QHeaderView::sectionClicked, horizontalHeader(),
            &QHeaderView::sectionClicked);
    connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, frozen_,
            [this](int section, Qt::SortOrder order) {
                frozen_->horizontalHeader()->setSortIndicator(section, order);
            });
    frozen_->horizontalHeader()->setSortIndicator(horizontalHeader()->sortIndicatorSection(),
                                                  horizontalHeader()->sortIndicatorOrder());
    connect(verticalScrollBar(), &QScrollBar::valueChanged, frozen_->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &RosterTable::placeFrozen);
    placeFrozen();
}

QTableView* RosterTable::frozenView() const {
    return frozen_;
}

int RosterTable::frozenWidth() const {
    int width = 0;
    for (int c = 0; c < frozenCount_; ++c) {
        width += columnWidth(c);
    }
    return width;
}

void RosterTable::placeFrozen() {
    if (!frozen_) {
        return;
    }
    // Only while the table is scrolled right: at its left edge the table shows the columns itself.
    const bool needed = horizontalScrollBar()->value() > 0;
    const QRect rows = viewport()->geometry();
    const int header = horizontalHeader()->height();
    frozen_->horizontalHeader()->setFixedHeight(header);
    frozen_->setGeometry(rows.x(), rows.y() - header, std::min(frozenWidth(), rows.width()),
                         rows.height() + header);
    frozen_->verticalScrollBar()->setRange(verticalScrollBar()->minimum(),
                                           verticalScrollBar()->maximum());
    frozen_->verticalScrollBar()->setValue(verticalScrollBar()->value());
    frozen_->setVisible(needed);
}

void RosterTable::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    placeFrozen();
}

void RosterTable::updateGeometries() {
    QTableView::updateGeometries();
    placeFrozen();
}

void RosterTable::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!frozen_ || !index.isValid()) {
        QTableView::scrollTo(index, hint);
        return;
    }
    QScrollBar* across = horizontalScrollBar();
    const int before = across->value();
    QTableView::scrollTo(index, hint);
    if (index.column() < frozenCount_) {
        across->setValue(before); // always in view: only the rows move
        return;
    }
    // A column behind the frozen ones comes out to their right.
    if (const int behind = frozenWidth() - columnViewportPosition(index.column()); behind > 0) {
        across->setValue(across->value() - behind);
    }
}

bool RosterTable::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // A frozen cell is edited where the table itself shows it, at its left edge.
    if (frozen_ && index.isValid() && index.column() < frozenCount_ &&
        (index.flags() & Qt::ItemIsEditable) && (trigger & editTriggers()) &&
        horizontalScrollBar()->value() > 0) {
        horizontalScrollBar()->setValue(0);
    }
    const bool was = std::exchange(editorMoving_, true);
    const bool editing = QTableView::edit(index, trigger, event);
    editorMoving_ = was;
    return editing;
}

void RosterTable::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    const bool was = std::exchange(editorMoving_, true);
    const QModelIndex before = currentIndex();
    QTableView::closeEditor(editor, hint);
    editorMoving_ = was;
    // Tab or Backtab in the editor went on to the next cell, as a key in the table does.
    if (currentIndex().isValid() && currentIndex() != before) {
        emit cellChosen(currentIndex(), Qt::NoModifier, Choice::Key);
    }
}

void RosterTable::focusInEvent(QFocusEvent* event) {
    if (!editorMoving_ || !currentIndex().isValid()) {
        QTableView::focusInEvent(event);
        return;
    }
    // As the item view does once it has a current cell: input methods for an editable one.
    setAttribute(Qt::WA_InputMethodEnabled, bool(currentIndex().flags() & Qt::ItemIsEditable));
    editorFocusMoved();
}

void RosterTable::focusOutEvent(QFocusEvent* event) {
    if (!editorMoving_ || !currentIndex().isValid()) {
        QTableView::focusOutEvent(event);
        return;
    }
    editorFocusMoved();
}

void RosterTable::editorFocusMoved() {
    // An item view draws the chosen cells in the colours of an active or an inactive window, not
    // by its focus; the focus shows only as the current cell's focus frame.
    viewport()->update(visualRect(currentIndex()));
    // The frame, which a style may draw in the colour of a focused view.
    const int frame = frameWidth();
    update(QRegion(rect()) - QRegion(rect().adjusted(frame, frame, -frame, -frame)));
}

QItemSelectionModel::SelectionFlags RosterTable::selectionCommand(const QModelIndex&,
                                                                  const QEvent*) const {
    return QItemSelectionModel::NoUpdate; // the owner chooses (cellChosen)
}

void RosterTable::mousePressEvent(QMouseEvent* event) {
    dragged_ = QPersistentModelIndex();
    if (event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            dragged_ = index;
            emit cellChosen(index, event->modifiers(), Choice::Click);
        }
    }
    QTableView::mousePressEvent(event);
}

void RosterTable::mouseMoveEvent(QMouseEvent* event) {
    if (dragged_.isValid() && (event->buttons() & Qt::LeftButton)) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && index != dragged_) {
            dragged_ = index;
            emit cellChosen(index, event->modifiers(), Choice::Drag);
        }
    }
    QTableView::mouseMoveEvent(event);
}

void RosterTable::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragged_ = QPersistentModelIndex();
    }
    QTableView::mouseReleaseEvent(event);
}

void RosterTable::keyPressEvent(QKeyEvent* event) {
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    const QModelIndex after = currentIndex();
    if (after.isValid() && after != before && state() != EditingState) {
        emit cellChosen(after, event->modifiers(), Choice::Key);
    }
}

void RosterTable::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    paintCurrentCell(this);
}

void paintCurrentCell(QAbstractItemView* view) {
    const QModelIndex current = view->currentIndex();
    if (!current.isValid() || view->isPersistentEditorOpen(current) || view->indexWidget(current)) {
        return;
    }
    const QRect cell = view->visualRect(current);
    if (cell.isEmpty() || !view->viewport()->rect().intersects(cell)) {
        return;
    }
    // Two pixels inside the cell, in the colour of the text: seen on the cell's own background
    // and on the colour of the cells chosen alike.
    QPainter painter(view->viewport());
    const QColor colour = view->palette().color(QPalette::Text);
    constexpr int kWidth = 2;
    painter.fillRect(QRect(cell.left(), cell.top(), cell.width(), kWidth), colour);
    painter.fillRect(QRect(cell.left(), cell.bottom() - kWidth + 1, cell.width(), kWidth), colour);
    painter.fillRect(QRect(cell.left(), cell.top(), kWidth, cell.height()), colour);
    painter.fillRect(QRect(cell.right() - kWidth + 1, cell.top(), kWidth, cell.height()), colour);
}

} // namespace velmaro::browser
