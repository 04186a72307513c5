#pragma once

#include "records/journal.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace velmaro {

struct AppState;

// The number of changes each data file's history keeps, as the user set it (or `fallback`).
std::size_t storedHistoryLimit(std::size_t fallback);
void storeHistoryLimit(int limit);

// The change history of every data file: newest first, what each change did (time, file, records,
// the player's or team's name, the fields with their old and new values), Undo of the selected
// change, the number of changes kept, and a way to clear it. Opened from the main window, while no
// editor has a data file open.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    explicit HistoryWindow(AppState& state, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // Reads the histories again.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitColumns();
    void undoSelected();
    void clearHistory();
    void limitChanged(int limit);
    const HistoryEntry* selectedEntry() const;

    AppState& state_;
    std::vector<HistoryEntry> entries_;
    QTreeWidget* list_ = nullptr;
    QPushButton* undoButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QSpinBox* limit_ = nullptr;
    QLabel* summary_ = nullptr;
};

} // namespace velmaro
