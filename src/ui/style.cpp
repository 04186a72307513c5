#include "ui/style.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace velmaro::style {

void useOwnLook() {
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
            QApplication::setStyle(fusion);
        }
    }
    // The style's own palette, not the desktop's: every colour the forms do not set themselves.
    QApplication::setPalette(QApplication::style()->standardPalette());
}

} // namespace velmaro::style
