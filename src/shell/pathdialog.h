#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <memory>

class QTreeWidgetItem;

namespace Ui {
class PathDialog;
}

namespace velmaro {

// Chooses the directory of the game's data files with a drive list (the mounted file systems), a
// directory list and a list of the *.DB1 files in the chosen directory. OK sends the directory,
// ending in the system's separator, with directoryChosen() and closes the dialog; the shell puts it
// into the main window's path box, or keeps it for the next main window when none is open. Paths
// follow the system's rules: on Windows drive letters, shares (\\server\share\) and '\'. It writes
// no file and touches no open file.
//
// Directories are handled as the file system's bytes of their paths, so that a name that is not
// valid in the file system's encoding is listed, opened and chosen with its bytes unchanged; the
// lists show the names decoded. Hidden directories are listed like any other.
//
// It stands beside the main window and does not keep the program running on its own.
class PathDialog : public QWidget {
    Q_OBJECT
public:
    // Starts at the directory of `pathText` (the path box's bytes), else its nearest existing
    // parent, else the home directory.
    explicit PathDialog(const QByteArray& pathText, QWidget* parent = nullptr);
    ~PathDialog() override;

    // The directory list's current directory: the one the user opened last, decoded for display
    // and as the file system's bytes.
    QString currentDirectory() const;
    QByteArray currentDirectoryBytes() const { return directory_; }

    // Opens `directory` in the directory list, as a double-click on it does. False, with a
    // message giving the system's reason, when it can not be read; the list stays where it was.
    bool openDirectory(const QString& directory);
    bool openDirectory(const QByteArray& directory);

signals:
    // OK: the chosen directory as the file system's bytes of its path, ending in the system's
    // separator.
    void directoryChosen(const QByteArray& directory);

private slots:
    void Drive1_Change();
    void Dir1_Change();
    void Command1_Click() { chooseDirectory(); }
    void Dir1_Activated(QTreeWidgetItem* item);

private:
    void Form_Load(const QByteArray& pathText);
    // Tells about a directory longer than the settings file keeps, sends directoryChosen() and
    // closes the dialog.
    void chooseDirectory();
    // The drives, and the root of `start` when no drive is it.
    void fillDrives(const QByteArray& start);
    // Lists `directory` (an absolute, clean path); false with `error` set when it can not be read.
    bool showDirectory(const QByteArray& directory, int& error);
    int driveIndexOf(const QByteArray& directory) const;

    std::unique_ptr<Ui::PathDialog> ui_;
    QByteArray directory_;
    int driveIndex_ = -1;
};

} // namespace velmaro
