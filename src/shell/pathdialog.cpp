#include "shell/pathdialog.h"
#include "ui_pathdialog.h"

#include "platform/platform.h"
#include "settings/settings.h"
#include "ui/fonts.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/paths.h"

#include <QDir>
#include <QFile>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>

namespace velmaro {

namespace {

// The path of a directory item, as the file system's bytes.
constexpr int kPathRole = Qt::UserRole;
// True for the items listed inside the current directory (not the way down to it).
constexpr int kListedRole = Qt::UserRole + 1;

QString text(const QByteArray& path) {
    return paths::text(path);
}

QByteArray bytesOf(const QString& path) {
    return QByteArray::fromStdString(paths::bytes(path));
}

QString reason(int error) {
    return QString::fromLocal8Bit(platform::reason({error}));
}

// A path that can not be looked up counts as no directory. Dir1_Activated() relies on this to tell
// a vanished directory from one that exists but can not be read.
bool isDirectory(const QByteArray& path) {
    const std::optional<platform::FileInfo> info = platform::pathInfo(path.toStdString());
    return info && info->type == platform::FileType::Directory;
}

// Paths by the system's rules: drive letters, shares (\\server\share\) and '\' on Windows.
const platform::PathStyle kStyle = platform::pathStyle();

// An absolute path without ".", "..", doubled or trailing separators (a root keeps its own), as
// bytes; a relative one is taken from the working directory.
QByteArray cleanPath(const QByteArray& path) {
    return QByteArray::fromStdString(
        platform::cleanPath(path.toStdString(), paths::native(QDir::currentPath()), kStyle));
}

QByteArray parentOf(const QByteArray& path) {
    return QByteArray::fromStdString(platform::parentPath(path.toStdString(), kStyle));
}

bool isRoot(const QByteArray& path) {
    return parentOf(path) == path;
}

QByteArray nameOf(const QByteArray& path) {
    return QByteArray::fromStdString(platform::lastName(path.toStdString(), kStyle));
}

QByteArray joined(const QByteArray& directory, const QByteArray& name) {
    return QByteArray::fromStdString(
        platform::joinPath(directory.toStdString(), name.toStdString(), kStyle));
}

// The root of a clean path ("/", "C:\\", "\\\\server\\share\\").
QByteArray rootOf(const QByteArray& path) {
    return QByteArray::fromStdString(platform::pathRoot(path.toStdString(), kStyle));
}

// Names sorted as the user reads them: decoded, letter case ignored.
void sortNames(QList<QByteArray>& names) {
    std::sort(names.begin(), names.end(), [](const QByteArray& a, const QByteArray& b) {
        const int order = text(a).compare(text(b), Qt::CaseInsensitive);
        // Names that differ only in letter case, such as "Data" and "data", fall back to byte
        // order. std::sort keeps no order among equals, so without this their places could vary.
        return order != 0 ? order < 0 : a < b;
    });
}

// Reads the entries of `directory`: its subdirectories (hidden ones too) and its visible files
// whose names end in ".db1" in any letter case. 0, or the system's error number.
int listDirectory(const QByteArray& directory, QList<QByteArray>* subdirectories,
                  QList<QByteArray>* dataFiles) {
    std::vector<std::string> names;
    // The error number is fetched at once, before the pathInfo() calls below can put another in
    // its place. Names that were read are still sorted into the lists when there is an error.
    const int error =
        platform::listDirectory(directory.toStdString(), names) ? 0 : platform::lastError().code;
    for (const std::string& entry : names) {
        const QByteArray name = QByteArray::fromStdString(entry);
        const std::optional<platform::FileInfo> info =
            platform::pathInfo(joined(directory, name).toStdString());
        if (!info) {
            continue; // gone meanwhile, or a link to nothing
        }
        if (info->type == platform::FileType::Directory) {
            // Either output may be null when the caller wants only the other kind; those entries
            // are then skipped.
            if (subdirectories) {
                *subdirectories << name;
            }
        } else if (info->type == platform::FileType::Regular && dataFiles &&
                   !name.startsWith('.') && name.toLower().endsWith(".db1")) {
            *dataFiles << name;
        }
    }
    if (subdirectories) {
        sortNames(*subdirectories);
    }
    if (dataFiles) {
        sortNames(*dataFiles);
    }
    return error;
}

// The directory to start at for a path box text: that directory, else its nearest existing
// parent, else the home directory.
QByteArray startDirectory(const QByteArray& pathText) {
    const QByteArray home = cleanPath(QByteArray::fromStdString(paths::native(QDir::homePath())));
    if (pathText.isEmpty()) {
        return home;
    }
    for (QByteArray candidate = cleanPath(pathText);; candidate = parentOf(candidate)) {
        if (platform::canListDirectory(candidate.toStdString())) {
            return candidate;
        }
        if (isRoot(candidate)) {
            break;
        }
    }
    return home;
}

} // namespace

PathDialog::PathDialog(const QByteArray& pathText, QWidget* parent)
    : QWidget(parent, Qt::Dialog), ui_(std::make_unique<Ui::PathDialog>()) {
    ui_->setupUi(this);
    // The dialog frees itself after closing, so a pointer kept to it elsewhere must be one that
    // notices the deletion.
    setAttribute(Qt::WA_DeleteOnClose);
    // Beside the main window, but never what keeps the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    fonts::fitTexts(this);
    // Every directory shown is open: the list has no expand or collapse marks.
    ui_->Dir1->setStyleSheet(QStringLiteral("QTreeView::branch { image: none; }"));
    keys::pressButtonsOnEnter(this);
    keys::closeOnEscape(this);

    connect(ui_->Drive1, &QComboBox::currentIndexChanged, this, &PathDialog::Drive1_Change);
    connect(ui_->Dir1, &QTreeWidget::itemActivated, this, &PathDialog::Dir1_Activated);
    connect(ui_->Command1, &QPushButton::clicked, this, &PathDialog::Command1_Click);

    // The drive box is already connected here. Form_Load() therefore blocks its signals while
    // filling and setting it.
    Form_Load(pathText);
    ui_->Drive1->setFocus();
}

PathDialog::~PathDialog() = default;

QString PathDialog::currentDirectory() const {
    return text(directory_);
}

void PathDialog::fillDrives(const QByteArray& start) {
    const QSignalBlocker blocker(ui_->Drive1);
    ui_->Drive1->clear();
    // The roots of the mounted volumes as the system writes them ("/", "/media/usb/"; "C:\\",
    // "D:\\"), and the share of a start directory on a share (\\\\server\\share\\) that no drive
    // letter leads to. On Linux "/" always, first.
    QList<QByteArray> roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid()) {
            roots << cleanPath(bytesOf(QDir::toNativeSeparators(volume.rootPath())));
        }
    }
    if (kStyle == platform::PathStyle::Posix) {
        roots << "/";
    }
    if (const QByteArray root = rootOf(start); !root.isEmpty()) {
        roots << root;
    }
    std::sort(roots.begin(), roots.end(), [](const QByteArray& a, const QByteArray& b) {
        return a == "/" ? b != "/"
                        : (b != "/" && text(a).compare(text(b), Qt::CaseInsensitive) < 0);
    });
    roots.erase(std::unique(roots.begin(), roots.end(),
                            [](const QByteArray& a, const QByteArray& b) {
                                return text(a).compare(text(b), Qt::CaseInsensitive) == 0;
                            }),
                roots.end());
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (const QByteArray& root : roots) {
        ui_->Drive1->addItem(icon, text(root), root);
    }
}

int PathDialog::driveIndexOf(const QByteArray& directory) const {
    // The drive holding a directory is the volume with the longest root that contains it (drive
    // letters and share names in any letter case on Windows).
    const Qt::CaseSensitivity letterCase =
        kStyle == platform::PathStyle::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString inside = text(joined(directory, {}));
    int best = 0;
    qsizetype bestLength = -1;
    for (int i = 0; i < ui_->Drive1->count(); ++i) {
        const QString root = text(ui_->Drive1->itemData(i).toByteArray());
        if (inside.startsWith(root, letterCase) && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    return best;
}

void PathDialog::Form_Load(const QByteArray& pathText) {
    const QByteArray start = startDirectory(pathText);
    fillDrives(start);
    driveIndex_ = driveIndexOf(start);
    {
        const QSignalBlocker blocker(ui_->Drive1);
        ui_->Drive1->setCurrentIndex(driveIndex_);
    }
    int error = 0;
    if (!showDirectory(start, error)) {
        // The start was readable a moment ago; say why it is not now.
        messages::warning(this, QStringLiteral("The directory %1 can not be read: %2.")
                                    .arg(text(start), reason(error)));
    }
}

void PathDialog::Drive1_Change() {
    const int index = ui_->Drive1->currentIndex();
    const QByteArray root = ui_->Drive1->itemData(index).toByteArray();
    int error = 0;
    if (!showDirectory(root, error)) {
        messages::warning(
            this,
            QStringLiteral("The drive %1 can not be read: %2.").arg(text(root), reason(error)));
        const QSignalBlocker blocker(ui_->Drive1);
        ui_->Drive1->setCurrentIndex(driveIndex_);
        return;
    }
    driveIndex_ = index;
}

bool PathDialog::openDirectory(const QString& directory) {
    return openDirectory(bytesOf(directory));
}

bool PathDialog::openDirectory(const QByteArray& directory) {
    const QByteArray path = cleanPath(directory);
    int error = 0;
    if (!showDirectory(path, error)) {
        messages::warning(
            this,
            QStringLiteral("The directory %1 can not be read: %2.").arg(text(path), reason(error)));
        return false;
    }
    return true;
}

void PathDialog::Dir1_Activated(QTreeWidgetItem* item) {
    if (!item) {
        return;
    }
    const QByteArray path = item->data(0, kPathRole).toByteArray();
    // Success has cleared the list and with it deleted `item`, which must not be touched any more.
    // The path was copied out beforehand, and only a failed listing leaves the row in place for
    // the check below.
    if (openDirectory(path)) {
        return;
    }
    // A listed directory that is gone (or is no longer a directory) leaves the list.
    if (item->data(0, kListedRole).toBool() && !isDirectory(path)) {
        // Rows on the way down carry no kListedRole, which reads as false, so they stay. Deleting
        // one of them would take all the rows beneath it along.
        delete item;
    }
}

bool PathDialog::showDirectory(const QByteArray& directory, int& error) {
    QList<QByteArray> subdirectories;
    error = listDirectory(directory, &subdirectories, nullptr);
    if (error != 0) {
        return false;
    }
    directory_ = directory;
    QTreeWidget* list = ui_->Dir1;
    list->clear();

    // The directories from the root down to the current one, each opened inside the one above,
    // then the current one's subdirectories.
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QList<QByteArray> chain;
    for (QByteArray path = directory_;; path = parentOf(path)) {
        chain.prepend(path);
        if (isRoot(path)) {
            break;
        }
    }
    QTreeWidgetItem* parent = nullptr;
    for (const QByteArray& path : chain) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(list);
        item->setText(0, text(nameOf(path)));
        item->setIcon(0, open);
        item->setData(0, kPathRole, path);
        parent = item;
    }
    for (const QByteArray& name : subdirectories) {
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, text(name));
        item->setIcon(0, closed);
        item->setData(0, kPathRole, joined(directory_, name));
        item->setData(0, kListedRole, true);
    }
    list->expandAll();
    list->setCurrentItem(parent);
    list->scrollToItem(parent, QAbstractItemView::PositionAtTop);
    Dir1_Change();
    return true;
}

void PathDialog::Dir1_Change() {
    QListWidget* files = ui_->File1;
    files->clear();
    // The result of the listing is dropped: showDirectory() has just reported on the same
    // directory, and the list shows whatever names were read.
    QList<QByteArray> names;
    (void)listDirectory(directory_, nullptr, &names);
    for (const QByteArray& name : names) {
        files->addItem(text(name));
    }
}

void PathDialog::chooseDirectory() {
    // With the system's separator at its end; a root has one already.
    const QByteArray chosen =
        QByteArray::fromStdString(platform::directoryText(directory_.toStdString(), kStyle));
    if (std::size_t(chosen.size()) > settings::kDirectoryBytes) {
        messages::information(
            this, QStringLiteral("The directory %1 is longer than %2 bytes. The settings file "
                                 "keeps only its first %2 bytes; the editor keeps the whole "
                                 "directory beside it, in %3, and uses it while the settings "
                                 "file holds those %2 bytes.")
                      .arg(text(chosen))
                      .arg(settings::kDirectoryBytes)
                      .arg(QLatin1String(settings::kFullPathFileName)));
    }
    emit directoryChosen(chosen);
    close();
}

} // namespace velmaro
