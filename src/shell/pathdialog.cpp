#include "shell/pathdialog.h"
#include "ui_pathdialog.h"

#include "app/appstate.h"
#include "ui/fonts.h"
#include "shell/mainwindow.h"
#include "ui/messages.h"
#include "settings/settings.h"
#include "shell/shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>

namespace velmaro {

namespace {

constexpr int kPathRole = Qt::UserRole;

const QString kPattern = QStringLiteral("*.DB1");

// The directory to start at for a path box text: that directory, else its nearest existing
// parent, else the home directory.
QString startDirectory(const QString& pathText) {
    if (pathText.isEmpty()) {
        return QDir::homePath();
    }
    QString candidate = QDir::cleanPath(QFileInfo(pathText).absoluteFilePath());
    while (true) {
        const QFileInfo info(candidate);
        if (info.isDir() && info.isReadable()) {
            return info.absoluteFilePath();
        }
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate) {
            break;
        }
        candidate = parent;
    }
    return QDir::homePath();
}

bool readable(const QString& directory) {
    const QDir dir(directory);
    return dir.exists() && dir.isReadable();
}

} // namespace

PathDialog::PathDialog(Shell& shell, QWidget* parent)
    : QWidget(parent, Qt::Dialog), m_ui(new Ui::PathDialog), shell_(shell) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // Beside the main window, but never what keeps the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    fonts::fitTexts(this);
    // Every directory shown is open: the list has no expand or collapse marks.
    m_ui->Dir1->setStyleSheet(QStringLiteral("QTreeView::branch { image: none; }"));

    connect(m_ui->Drive1, &QComboBox::currentIndexChanged, this, &PathDialog::Drive1_Change);
    connect(m_ui->Dir1, &QTreeWidget::itemActivated, this, &PathDialog::Dir1_Activated);
    connect(m_ui->Command1, &QPushButton::clicked, this, &PathDialog::Command1_Click);

    Form_Load();
    m_ui->Drive1->setFocus();
}

PathDialog::~PathDialog() = default;

void PathDialog::fillDrives() {
    const QSignalBlocker blocker(m_ui->Drive1);
    m_ui->Drive1->clear();
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && !roots.contains(volume.rootPath())) {
            roots << volume.rootPath();
        }
    }
    roots.removeAll(QStringLiteral("/"));
    roots.sort();
    roots.prepend(QStringLiteral("/"));
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (const QString& root : roots) {
        m_ui->Drive1->addItem(icon, root, root);
    }
}

int PathDialog::driveIndexOf(const QString& directory) const {
    // The drive holding a directory is the volume with the longest root that contains it.
    int best = 0;
    qsizetype bestLength = -1;
    for (int i = 0; i < m_ui->Drive1->count(); ++i) {
        const QString root = m_ui->Drive1->itemData(i).toString();
        const bool holds = root == QLatin1String("/") || directory == root ||
                           directory.startsWith(root + QLatin1Char('/'));
        if (holds && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    return best;
}

void PathDialog::Form_Load() {
    QString pathText;
    if (MainWindow* window = shell_.mainWindow()) {
        pathText = QFile::decodeName(QByteArray::fromStdString(window->directory()));
    } else if (shell_.state().chosenDirectory) {
        pathText = QFile::decodeName(QByteArray::fromStdString(*shell_.state().chosenDirectory));
    }
    fillDrives();
    const QString start = startDirectory(pathText);
    driveIndex_ = driveIndexOf(start);
    {
        const QSignalBlocker blocker(m_ui->Drive1);
        m_ui->Drive1->setCurrentIndex(driveIndex_);
    }
    showDirectory(start);
}

void PathDialog::Drive1_Change() {
    const int index = m_ui->Drive1->currentIndex();
    const QString root = m_ui->Drive1->itemData(index).toString();
    if (!readable(root)) {
        messages::warning(this, QStringLiteral("The drive %1 can not be read.").arg(root));
        const QSignalBlocker blocker(m_ui->Drive1);
        m_ui->Drive1->setCurrentIndex(driveIndex_);
        return;
    }
    driveIndex_ = index;
    showDirectory(root);
}

bool PathDialog::openDirectory(const QString& directory) {
    const QString path = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    if (!readable(path)) {
        messages::warning(this, QStringLiteral("The directory %1 can not be read.").arg(path));
        return false;
    }
    showDirectory(path);
    return true;
}

void PathDialog::Dir1_Activated(QTreeWidgetItem* item) {
    if (item) {
        openDirectory(item->data(0, kPathRole).toString());
    }
}

void PathDialog::showDirectory(const QString& directory) {
    directory_ = QDir::cleanPath(directory);
    QTreeWidget* list = m_ui->Dir1;
    list->clear();

    // The directories from the root down to the current one, each opened inside the one above,
    // then the current one's subdirectories.
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QStringList chain;
    for (QString path = directory_;; path = QFileInfo(path).path()) {
        chain.prepend(path);
        if (QFileInfo(path).path() == path) {
            break;
        }
    }
    QTreeWidgetItem* parent = nullptr;
    for (const QString& path : chain) {
        const QString name = QFileInfo(path).fileName();
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(list);
        item->setText(0, name.isEmpty() ? path : name);
        item->setIcon(0, open);
        item->setData(0, kPathRole, path);
        parent = item;
    }
    const QDir dir(directory_);
    const QStringList subdirectories =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : subdirectories) {
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, name);
        item->setIcon(0, closed);
        item->setData(0, kPathRole, dir.absoluteFilePath(name));
    }
    list->expandAll();
    list->setCurrentItem(parent);
    list->scrollToItem(parent, QAbstractItemView::PositionAtTop);
    Dir1_Change();
}

void PathDialog::Dir1_Change() {
    QListWidget* files = m_ui->File1;
    files->clear();
    // Name filters without QDir::CaseSensitive match regardless of letter case.
    const QStringList names =
        QDir(directory_).entryList({kPattern}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    files->addItems(names);
}

void PathDialog::Command1_Click() {
    QString chosen = directory_;
    if (!chosen.endsWith(QLatin1Char('/'))) {
        chosen += QLatin1Char('/');
    }
    const std::string bytes = QFile::encodeName(chosen).toStdString();
    if (bytes.size() > settings::kDirectoryBytes) {
        messages::warning(
            this, QStringLiteral("The directory %1 is longer than %2 bytes. It is used as it is, "
                                 "but the settings file remembers only its first %2 bytes.")
                      .arg(chosen)
                      .arg(settings::kDirectoryBytes));
    }
    if (MainWindow* window = shell_.mainWindow()) {
        window->setDirectory(bytes);
    } else {
        shell_.state().chosenDirectory = bytes;
    }
    close();
}

} // namespace velmaro
