#include "ui/artwork.h"

#include <QImageReader>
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

// The pictures are PNG files. Read as such: a reader left to find the format itself loads every
// image plugin of the system to ask it first, before the first window can show.
QPixmap pictureAt(const char* path) {
    initialise();
    QImageReader reader(QString::fromLatin1(path), "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon iconAt(const char* path) {
    return QIcon(pictureAt(path));
}

} // namespace

QIcon programIcon() {
    // The picture alone: Qt reads an SVG only with a plugin that is not always there, and without
    // it tries every image plugin on the file while the first window is made.
    return iconAt(":/icons/velmaro-editor.png");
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
