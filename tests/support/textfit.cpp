/*
 * Measures the captions and texts of a window's controls against the room their style leaves them,
 * and looks for access keys taken twice. Both walks gather the widgets below a root, put the root
 * itself first, and treat each by its type: one sends a visible widget to the check for its type
 * and collects the lines that come back, the other sorts captions by their key. A single check
 * answers with an empty string when the text fits and with one finished line when it does not, its
 * width tested before its height. Nothing is changed in the widgets, and no state is kept between
 * calls.
 */
#include "support/textfit.h"

#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>

namespace velmaro::testing {

namespace {

// QLineEdit keeps this many pixels free on each side of its text.
constexpr int kLineEditMargin = 2;

// `needed` and `available` are widths or heights, whichever did not fit; callers that pass heights
// append " (height)" to the line.
QString describe(const QWidget* widget, const char* kind, const QString& text, int needed,
                 int available) {
    return QStringLiteral("%1 (%2): \"%3\" needs %4 px, has %5 px")
        .arg(widget->objectName(), QLatin1String(kind), text)
        .arg(needed)
        .arg(available);
}

// A caption's size as the style draws it, the access key's "&" not counted.
QSize captionSize(const QWidget* widget, const QString& text) {
    // Measured in the widget's own font. Line breaks in the text count: the width is that of the
    // widest line, the height that of all lines together.
    return widget->fontMetrics().size(Qt::TextShowMnemonic, text);
}

// Asks the style for the contents rectangle of this type of button, which leaves out the frame or
// the check mark, and compares the caption with it. A button without a caption, such as one with
// only an icon, has nothing to cut.
QString cutButton(QAbstractButton* button) {
    if (button->text().isEmpty()) {
        return {};
    }
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    const char* kind = "button";
    if (qobject_cast<QCheckBox*>(button)) {
        contents = QStyle::SE_CheckBoxContents;
        kind = "check box";
    } else if (qobject_cast<QRadioButton*>(button)) {
        contents = QStyle::SE_RadioButtonContents;
        kind = "option button";
    }
    const QRect room = button->style()->subElementRect(contents, &option, button);
    const QSize needed = captionSize(button, button->text());
    if (needed.width() > room.width()) {
        return describe(button, kind, button->text(), needed.width(), room.width());
    }
    if (needed.height() > room.height()) {
        return describe(button, kind, button->text(), needed.height(), room.height()) +
               QStringLiteral(" (height)");
    }
    return {};
}

QString cutLabel(QLabel* label) {
    if (label->text().isEmpty()) {
        return {};
    }
    // Wrapped text can fail in two ways: too many lines for the height at the present width, or a
    // single word wider than a line, which wrapping at spaces can not help. The second is tested
    // word by word, and the first word that is too wide is the one reported.
    if (label->wordWrap()) {
        const int height = label->heightForWidth(label->width());
        if (height > label->height()) {
            return describe(label, "label", label->text(), height, label->height()) +
                   QStringLiteral(" (height)");
        }
        // The label's margin lies inside its contents rectangle, once on each side, so it is taken
        // off twice.
        const int room = label->contentsRect().width() - 2 * label->margin();
        for (const QString& word : label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (const int needed = captionSize(label, word).width(); needed > room) {
                return describe(label, "label", word, needed, room);
            }
        }
        return {};
    }
    // The size hint already includes the label's frame and margins, so it is compared with the
    // whole widget and not with its contents rectangle.
    const QSize needed = label->sizeHint();
    if (needed.width() > label->width()) {
        return describe(label, "label", label->text(), needed.width(), label->width());
    }
    if (needed.height() > label->height()) {
        return describe(label, "label", label->text(), needed.height(), label->height()) +
               QStringLiteral(" (height)");
    }
    return {};
}

QString cutGroupTitle(QGroupBox* group) {
    if (group->title().isEmpty()) {
        return {};
    }
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.lineWidth = 1;
    const QRect frame = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                       QStyle::SC_GroupBoxFrame, group);
    const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                       QStyle::SC_GroupBoxLabel, group);
    const int needed = captionSize(group, group->title()).width();
    // QRect::right() is the last pixel inside, hence the 1 added: a frame from 0 to 199 with a
    // title that starts at 8 leaves 192 px. The room runs to the frame's right edge, not to the
    // end of the title's own rectangle.
    const int room = frame.right() + 1 - title.left();
    if (needed > room) {
        return describe(group, "group", group->title(), needed, room);
    }
    return {};
}

} // namespace

QString cutText(QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    // initFrom sets the rectangle of the whole widget; the contents rectangle replaces it, so that
    // contents margins set on the box count as lost room.
    option.rect = edit->contentsRect();
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    const QRect contents = edit->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                               .marginsRemoved(edit->textMargins());
    const int room = contents.width() - 2 * kLineEditMargin;
    // As QLineEdit paints: the text from its left end, scrolled only as far as the cursor must
    // be seen. The text is whole when all of its ink is inside.
    const QFontMetrics metrics = edit->fontMetrics();
    const int cursorAt = metrics.horizontalAdvance(edit->text().left(edit->cursorPosition()));
    // With room for 100 px and the cursor at 120, the text is shifted 21 px to the left, and ink
    // that starts before pixel 21 is cut. The result thus depends on where the cursor stands, not
    // on the text alone.
    const int scrolled = cursorAt >= room ? cursorAt - room + 1 : 0;
    const QRect ink = metrics.boundingRect(edit->text());
    if (!edit->text().isEmpty() && (ink.left() < scrolled || ink.right() - scrolled >= room)) {
        return describe(edit, "text box", edit->text(), ink.right() + 1, room);
    }
    // Does not depend on the text: an empty box too low for a line of its font is reported too.
    if (edit->fontMetrics().height() > contents.height()) {
        return describe(edit, "text box", edit->text(), edit->fontMetrics().height(),
                        contents.height()) +
               QStringLiteral(" (height)");
    }
    return {};
}

QStringList cutTexts(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    QStringList cut;
    for (QWidget* widget : widgets) {
        // isVisibleTo asks whether the widget would show if the root did, so a window can be
        // measured before it is on the screen. The root is exempt because it may itself still be
        // hidden.
        if (widget != root && !widget->isVisibleTo(root)) {
            continue;
        }
        QString found;
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            found = cutText(edit);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            found = cutButton(button);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            found = cutLabel(label);
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            found = cutGroupTitle(group);
        }
        if (!found.isEmpty()) {
            cut << found;
        }
    }
    return cut;
}

namespace {

// The letter after the "&" of a caption ("&&" is a plain "&"), upper case; none without one.
QChar accessKey(const QString& text) {
    // Stops one short of the end, so a lone "&" as the last character is no key. A "&&" is stepped
    // over as a pair: "A && &B" gives B.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            return text[i + 1].toUpper();
        }
    }
    return {};
}

// Adds a line to `out` for each key that two or more of `texts` take; the map puts the lines in
// the order of the keys. Captions without a key are left out, and the same caption given twice
// counts as two.
void sharedIn(const QStringList& texts, const QString& where, QStringList& out) {
    QMap<QChar, QStringList> byKey;
    for (const QString& text : texts) {
        if (const QChar key = accessKey(text); !key.isNull()) {
            byKey[key] << QLatin1Char('"') + text + QLatin1Char('"');
        }
    }
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
        if (it.value().size() > 1) {
            out << QStringLiteral("%1Alt+%2: %3").arg(where, it.key(), it.value().join(", "));
        }
    }
}

} // namespace

QStringList sharedAccessKeys(QWidget* root) {
    QStringList texts;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    QStringList shared;
    for (QWidget* widget : widgets) {
        // A window of its own (a dialog the window made) is checked by itself; a menu counts
        // with the window whose menu bar holds it.
        QWidget* owner = qobject_cast<QMenu*>(widget) && widget->parentWidget()
                             ? widget->parentWidget()->window()
                             : widget->window();
        // The comparison is with the root's window, so the root may also be a part of a window;
        // only the widgets below it are gathered then.
        if (owner != root->window()) {
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // A caption without an access key may be added as well, since sharedIn drops it.
            texts << button->text();
        } else if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy()) {
            texts << label->text();
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            texts << group->title();
        } else if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
            for (QAction* action : bar->actions()) {
                texts << action->text();
            }
        } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
            // A menu's items are compared only with each other, so an item may have the same key
            // as a button of the window or an item of another menu.
            QStringList items;
            for (QAction* action : menu->actions()) {
                items << action->text();
            }
            sharedIn(items, QStringLiteral("menu %1: ").arg(menu->title()), shared);
        }
    }
    sharedIn(texts, QString(), shared);
    return shared;
}

} // namespace velmaro::testing
