#include "ui/fonts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace velmaro::fonts {

namespace {
const QString kArialBlack = QStringLiteral("Arial Black");
}

void registerSubstitutions() {
    static const bool done = [] {
        // Liberation Sans runs as wide as the fonts the windows were laid out with; the desktop's
        // own sans serif (DejaVu Sans on Debian) is wider and would cut captions short.
        const QString sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Liberation Sans"), sans});
        QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans")});
        QFont::insertSubstitutions(QStringLiteral("Arial Narrow"),
                                   {QStringLiteral("Liberation Sans Narrow")});
        QFont::insertSubstitutions(kArialBlack, {QStringLiteral("Liberation Sans")});
#ifdef Q_OS_WIN
        // Where Windows has not the forms' fonts (Wine, which lends Linux's Liberation fonts), the
        // stand-ins are drawn smoothed: Wine draws fonts unsmoothed unless told otherwise, and
        // Liberation Sans then loses glyphs at the forms' sizes (the capital I at 8 points).
        if (!QFontDatabase::hasFamily(QStringLiteral("Arial"))) {
            QFont font = QGuiApplication::font();
            font.setStyleStrategy(QFont::PreferAntialias);
            QGuiApplication::setFont(font);
        }
#endif
        return true;
    }();
    (void)done;
}

void applyBlackWeight(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren leaves out root itself.
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        // family() is the name asked for, not the substitute drawn, so the comparison still works
        // after the substitution.
        if (widget->font().family() == kArialBlack && widget->font().weight() != QFont::Black) {
            QFont font = widget->font();
            font.setWeight(QFont::Black);
            widget->setFont(font);
        }
    }
}

void fitTexts(QWidget* root, double smallest) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(widget);
        if (label) {
            if (label->text().isEmpty()) {
                continue;
            }
        } else if (!qobject_cast<QRadioButton*>(widget) && !qobject_cast<QCheckBox*>(widget)) {
            continue;
        }
        // A label of several lines must fit its height, the others their width.
        const auto tooLarge = [widget, label] {
            if (label && label->wordWrap()) {
                return label->heightForWidth(label->width()) > label->height();
            }
            return widget->sizeHint().width() > widget->width();
        };
        QFont font = widget->font();
        double size = font.pointSizeF();
        while (tooLarge() && size - 0.25 >= smallest) {
            size -= 0.25;
            font.setPointSizeF(size);
            widget->setFont(font);
        }
    }
}

void setPointSize(QWidget* widget, double points) {
    QFont font = widget->font();
    font.setPointSizeF(points);
    widget->setFont(font);
}

} // namespace velmaro::fonts
