#include "shell/splashscreen.h"
#include "ui_splashscreen.h"

#include "app/appstate.h"
#include "ui/artwork.h"
#include "ui/fonts.h"
#include "ui/keys.h"
#include "ui/messages.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace velmaro {

namespace {

// The width of `phrase` in `font` at `points`.
qreal widthAt(QFont font, qreal points, const QString& phrase) {
    font.setPointSizeF(points);
    return QFontMetricsF(font).horizontalAdvance(phrase);
}

// The largest size, in quarter points from `from` down to `smallest`, at which `phrase` is no
// wider than `room`, near enough; 0 when none is. A text's width grows nearly in proportion to
// its size, so the search starts at the proportional size and measures only from there down:
// every size measured loads a font of its own, which the splash screen's start waits for.
qreal fittingSize(const QFont& font, const QString& phrase, qreal room, qreal from,
                  qreal smallest) {
    const qreal full = widthAt(font, from, phrase);
    if (full <= room) {
        return from;
    }
    const auto onGrid = [from](qreal points) { return from - std::ceil((from - points) * 4) / 4; };
    qreal points = std::max(smallest, onGrid(std::min(from - 0.25, from * room / full)));
    // Down from there until it fits: the size found is the one the label then shows, so its
    // font is loaded once.
    while (points >= smallest && widthAt(font, points, phrase) > room) {
        points -= 0.25;
    }
    return points >= smallest ? points : 0;
}

// The title, version and credit each stand on a line of their own. A phrase wider than the label
// is set smaller, and in the narrow face when the smaller size alone is not enough, so that no
// phrase is broken over two lines.
void fitPhrases(QLabel* label) {
    const QStringList phrases = label->text().split(QLatin1Char('\n'));
    // Room for the line beside the label's frame and margins.
    const qreal room = label->contentsRect().width() - 2 * label->margin() - 2;
    QStringList lines;
    for (const QString& phrase : phrases) {
        QFont font = label->font();
        const qreal size = font.pointSizeF();
        if (const qreal points = fittingSize(font, phrase, room, size, 6.5); points > 0) {
            font.setPointSizeF(points);
        } else {
            font.setFamily(QStringLiteral("Arial Narrow"));
            const qreal narrow = fittingSize(font, phrase, room, size, 5);
            font.setPointSizeF(narrow > 0 ? narrow : 5);
        }
        QString line = phrase.toHtmlEscaped();
        if (font != label->font()) {
            line = QStringLiteral("<span style=\"font-family:'%1'; font-size:%2pt\">%3</span>")
                       .arg(font.family())
                       .arg(font.pointSizeF())
                       .arg(line);
        }
        lines << line;
    }
    label->setWordWrap(false);
    label->setTextFormat(Qt::RichText);
    label->setText(lines.join(QStringLiteral("<br>")));
}

} // namespace

SplashScreen::SplashScreen(AppState& state, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SplashScreen>()), state_(state) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // The back colour is the desktop's colour behind document windows (as in QMdiArea).
    QPalette back = palette();
    back.setColor(QPalette::Window, back.color(QPalette::Dark));
    setPalette(back);
    ui_->Image1->setPixmap(artwork::splashPicture());
    fonts::setPointSize(ui_->Command1, 20.25);
    fitPhrases(ui_->label1);
    keys::pressButtonsOnEnter(this);
    connect(ui_->Command1, &QPushButton::clicked, this, &SplashScreen::Command1_Click);
    ui_->Command1->setFocus();
}

SplashScreen::~SplashScreen() = default;

void SplashScreen::start() {
    // The splash screen is closed before the main window opens, whose load step may have to
    // warn about the settings file. The program must not end in the moment between.
    const bool quitOnLast = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    hide();
    close();
    emit started();
    QApplication::setQuitOnLastWindowClosed(quitOnLast);
}

} // namespace velmaro
