#pragma once

#include <QTableView>

namespace velmaro::browser {

// The browser's table. When its own cell editor opens or closes, the focus moves between the
// editor and the table, and a Qt item view repaints every cell it shows on each move of the
// focus. Here only what such a move changes is painted again: the current cell (its focus frame)
// and the table's frame. Every other move of the focus is the item view's own.
//
// The table never chooses cells itself: the item view's own selection knows only the rows the
// model gives it at a time. It says which cell the user chose and how (cellChosen), and whoever
// owns it keeps the cells chosen and shows them in its selection model. The current cell has a
// frame of its own, seen whether or not it is among the cells chosen.
//
// The first columns can be frozen, as a spreadsheet's are: while the table is scrolled right, a
// view of them of its own stands over the table's left edge, with the same model, the same
// selection model and the same rows, so that they cost only their own cells' paint. Moving the
// current cell never scrolls them away; a column behind them is brought out to their right, and
// an edit of a frozen cell scrolls the table back to its left edge first.
class FrozenColumns;
class RosterTable : public QTableView {
    Q_OBJECT
public:
    using QTableView::edit;
    explicit RosterTable(QWidget* parent = nullptr);
    ~RosterTable() override;

    // Whether a cell's editor is open.
    bool isEditing() const { return state() == EditingState; }

    // Freezes the first `columns` columns (0: none). Call once the model is set.
    void setFrozenColumns(int columns);
    int frozenColumns() const { return frozenCount_; }
    // The view of the frozen columns (null: none frozen); shown only while the table is scrolled
    // right.
    QTableView* frozenView() const;

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // How a cell was chosen.
    enum class Choice {
        Click, // a press of the left mouse button on it
        Drag,  // the mouse moved onto it with the button held since a press on a cell
        Key,   // a key moved the current cell to it
    };

signals:
    void cellChosen(const QModelIndex& index, Qt::KeyboardModifiers modifiers,
                    velmaro::browser::RosterTable::Choice choice);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    friend class FrozenColumns;
    // The focus moves between the table and its editor.
    void editorFocusMoved();
    // The width of the frozen columns, and the frozen view put in its place over them.
    int frozenWidth() const;
    void placeFrozen();

    FrozenColumns* frozen_ = nullptr;
    int frozenCount_ = 0;

    bool editorMoving_ = false;
    // The cell a drag is over (invalid: no drag from a cell).
    QPersistentModelIndex dragged_;
};

// Draws the frame of `view`'s current cell onto its viewport.
void paintCurrentCell(QAbstractItemView* view);

} // namespace velmaro::browser
