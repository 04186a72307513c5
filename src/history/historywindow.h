#pragma once

#include "records/journal.h"

#include <QWidget>

#include <vector>

class QFileSystemWatcher;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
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

    // Reads the histories again; the selected change stays selected, unless `keepSelection` is
    // false: then the newest is.
    void refresh(bool keepSelection = true);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitColumns();
    void undoSelected();
    void clearHistory();
    void limitChanged(int limit);
    void watchHistories();
    // The selected entry; with `undoable`, only when it can be undone.
    const HistoryEntry* selectedEntry(bool undoable = true) const;

    AppState& state_;
    std::vector<HistoryEntry> entries_;
    QTreeWidget* list_ = nullptr;
    QPushButton* undoButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QSpinBox* limit_ = nullptr;
    QLabel* summary_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* reread_ = nullptr;
};

} // namespace velmaro
