#include "browser/rostertable.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <utility>

namespace velmaro::browser {

bool RosterTable::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool was = std::exchange(editorMoving_, true);
    const bool editing = QTableView::edit(index, trigger, event);
    editorMoving_ = was;
    return editing;
}

void RosterTable::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    const bool was = std::exchange(editorMoving_, true);
    QTableView::closeEditor(editor, hint);
    editorMoving_ = was;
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
