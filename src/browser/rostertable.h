#pragma once

#include <QTableView>

namespace velmaro::browser {

// The browser's table. When its own cell editor opens or closes, the focus moves between the
// editor and the table, and a Qt item view repaints every cell it shows on each move of the
// focus. Here only what such a move changes is painted again: the current cell (its focus frame)
// and the table's frame. Every other move of the focus is the item view's own.
class RosterTable : public QTableView {
    Q_OBJECT
public:
    using QTableView::edit;
    using QTableView::QTableView;

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The focus moves between the table and its editor.
    void editorFocusMoved();

    bool editorMoving_ = false;
};

} // namespace velmaro::browser
