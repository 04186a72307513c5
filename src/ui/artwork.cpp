#include "ui/artwork.h"

#include <QString>

// Q_INIT_RESOURCE must be used outside any namespace. Calling it also keeps the linker from
// dropping the resource data out of this static library.
static void initialiseArtworkResource() {
    Q_INIT_RESOURCE(artwork);
}

namespace velmaro::artwork {

void initialise() {
    static const bool done = [] {
        initialiseArtworkResource();
        return true;
    }();
    (void)done;
}

namespace {

QIcon iconAt(const char* path) {
    initialise();
    return QIcon(QString::fromLatin1(path));
}

QPixmap pictureAt(const char* path) {
    initialise();
    return QPixmap(QString::fromLatin1(path));
}

} // namespace

QIcon programIcon() {
    initialise();
    QIcon icon(QStringLiteral(":/icons/velmaro-editor.svg"));
    icon.addFile(QStringLiteral(":/icons/velmaro-editor.png"));
    return icon;
}

QIcon mainWindowIcon() {
    return iconAt(":/icons/main.png");
}
QIcon playerScreenIcon() {
    return iconAt(":/icons/player.png");
}
QIcon teamScreenIcon() {
    return iconAt(":/icons/team.png");
}

QPixmap splashPicture() {
    return pictureAt(":/images/splash.png");
}
QPixmap footballPicture() {
    return pictureAt(":/images/football.png");
}

} // namespace velmaro::artwork
