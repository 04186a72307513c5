#include "team/teamscreen.h"

#include "app/appstate.h"
#include "editor/recordtext.h"
#include "records/layout.h"
#include "records/numbers.h"
#include "ui/artwork.h"
#include "ui/fonts.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui_teamscreen.h"

#include <QCheckBox>

namespace velmaro {

namespace {

// A flag box shows a stored byte other than 0 or 1 as grey, but the user's click only ticks or
// clears it: a click on a clear or grey box ticks it, one on a ticked box clears it. (The box is
// three-state so that the display can set grey; its own click would go on from clear to grey.)
void clickTicksOrClears(QCheckBox* box) {
    QObject::connect(box, &QCheckBox::clicked, box, [box] {
        if (box->checkState() == Qt::PartiallyChecked) {
            box->setCheckState(Qt::Checked);
        }
    });
}

} // namespace

TeamScreen::TeamScreen(AppState& state, QWidget* parent)
    : EditorScreen(state, parent), ui_(std::make_unique<Ui::TeamScreen>()) {
    ui_->setupUi(this);
    // A sizable window; its controls keep their places and sizes.
    setWindowIcon(artwork::teamScreenIcon());
    keys::pressButtonsOnEnter(this);
    for (QCheckBox* box : {ui_->essential, ui_->eec, ui_->u21, ui_->bteam}) {
        clickTicksOrClears(box);
    }
    fonts::setPointSize(ui_->teamrecno, 13.5);
    // The B-team help is two lines above the parent's name; a wider font would push a third line
    // over that name.
    for (double points = 8;
         points >= 6.5 && ui_->lblBteamHelp->heightForWidth(ui_->lblBteamHelp->width()) >
                              2 * ui_->lblBteamHelp->fontMetrics().lineSpacing();
         points -= 0.25) {
        fonts::setPointSize(ui_->lblBteamHelp, points);
    }
    connect(ui_->saveteam, &QPushButton::clicked, this, &TeamScreen::saveteam_Click);
    connect(ui_->teamlast, &QPushButton::clicked, this, &TeamScreen::teamlast_Click);
    connect(ui_->teamnext, &QPushButton::clicked, this, &TeamScreen::teamnext_Click);
    connect(ui_->Command1, &QPushButton::clicked, this, &TeamScreen::Command1_Click);
    setUpEditor({.kind = RecordKind::Team,
                 .searchFields = teamSearchFields(),
                 .current = &AppState::currentTeam,
                 .numberLabel = "teamrecno",
                 .showBeforeSearch = true});
    ui_->lteamname->setFocus(Qt::OtherFocusReason);
}

TeamScreen::~TeamScreen() = default;

void TeamScreen::recordShown(const std::uint8_t* record) {
    const FieldSpec& longName = fieldNamed(teamFields(), "lteamname");
    ui_->ateam->setText(textFromRecordBytes(
        textOf(std::span<const std::uint8_t>(record + longName.offset, longName.width))));
}

void TeamScreen::makeBTeam() {
    if (!ensureOpen()) {
        return;
    }
    const QString typed = ui_->makebteam->text();
    const auto number = readNumberText(typed.toStdString());
    const Result<std::int64_t> sizedFile = data().size();
    const Status sized = sizedFile ? Status::success() : sizedFile.error();
    const std::int64_t fileSize = sizedFile ? *sizedFile : 0;
    QString refusal;
    if (!number) {
        refusal = QStringLiteral("\"%1\" is not a team number.").arg(typed);
    } else if (*number < 0 || !RecordFile::recordPosition(RecordKind::Team, *number)) {
        refusal = QStringLiteral("%1 is not a team number.").arg(*number);
    } else if (!sized) {
        refusal = QString::fromStdString(sized.message());
    } else if (const auto teams = wholeRecords(RecordKind::Team, fileSize); *number >= teams) {
        refusal = teams == 0
                      ? QStringLiteral("there is no team %1: the file holds no team.").arg(*number)
                      : QStringLiteral("there is no team %1: the file holds teams 0 to %2.")
                            .arg(*number)
                            .arg(teams - 1);
    }
    if (!refusal.isEmpty()) {
        messages::warning(this, QStringLiteral("Make B-Team: ") + refusal +
                                    QStringLiteral(" Nothing was saved."));
        ui_->makebteam->setFocus(Qt::OtherFocusReason);
        ui_->makebteam->selectAll();
        return;
    }

    chooseNumberSearch();
    ui_->datasearch->setText(typed);
    const QString parentLong = ui_->lteamname->text();
    const QString parentShort = ui_->steamname->text();
    const std::int32_t parent =
        readNumberText(ui_->teamrecno->text().toStdString()).value_or(current());

    current() = *number;
    showRecord();
    ui_->lteamname->setText(parentLong + QStringLiteral(" B"));
    ui_->steamname->setText((parentShort.isEmpty() ? parentLong : parentShort) +
                            QStringLiteral(" B"));
    ui_->bteam->setCheckState(Qt::Checked);
    ui_->essential->setCheckState(Qt::Unchecked);
    if (!saveRecord("Make B-Team")) {
        return; // the record file is gone and the screen has closed
    }
    current() = parent;
    showRecord();
}

} // namespace velmaro
