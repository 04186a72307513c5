#include "browser/rostertable.h"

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
    // An item view draws the chosen rows in the colours of an active or an inactive window, not by
    // its focus; the focus shows only as the current cell's focus frame.
    viewport()->update(visualRect(currentIndex()));
    // The frame, which a style may draw in the colour of a focused view.
    const int frame = frameWidth();
    update(QRegion(rect()) - QRegion(rect().adjusted(frame, frame, -frame, -frame)));
}

} // namespace velmaro::browser
