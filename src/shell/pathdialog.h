#pragma once

#include <QScopedPointer>
#include <QString>
#include <QWidget>

class QTreeWidgetItem;

namespace Ui {
class PathDialog;
}

namespace velmaro {

class Shell;

// Chooses the directory of the game's data files with a drive list (the mounted file systems), a
// directory list and a list of the *.DB1 files in the chosen directory. OK puts the directory,
// ending in "/", into the main window's path box, or keeps it for the next main window when none
// is open. It writes no file and touches no open file.
//
// It stands beside the main window and does not keep the program running on its own.
class PathDialog : public QWidget {
    Q_OBJECT
public:
    explicit PathDialog(Shell& shell, QWidget* parent = nullptr);
    ~PathDialog() override;

    // The directory list's current directory: the one the user opened last.
    QString currentDirectory() const { return directory_; }

    // Opens `directory` in the directory list, as a double-click on it does. False, with a
    // message, when it can not be read; the list stays where it was.
    bool openDirectory(const QString& directory);

private slots:
    void Form_Load();
    void Drive1_Change();
    void Dir1_Change();
    void Command1_Click();
    void Dir1_Activated(QTreeWidgetItem* item);

private:
    void fillDrives();
    void showDirectory(const QString& directory);
    int driveIndexOf(const QString& directory) const;

    QScopedPointer<Ui::PathDialog> m_ui;
    Shell& shell_;
    QString directory_;
    int driveIndex_ = -1;
};

} // namespace velmaro
