#pragma once

// Whether the controls of a window show their texts whole, measured as the control's style lays
// them out: a text box's text within its frame and margins, a button's caption within its
// contents, a label's text within its box (word-wrapped labels within their height).

#include <QString>
#include <QStringList>

class QLineEdit;
class QWidget;

namespace velmaro::testing {

// One line for every control under `root` (and `root` itself) that is visible and can not show
// its text whole: `name (kind): "text" needs N px, has M px`. Empty when every text fits.
QStringList cutTexts(QWidget* root);

// The same for one text box and the text it holds.
QString cutText(QLineEdit* edit);

// One line for every access key ("&N") that more than one control of the window under `root`
// takes, or more than one item of one of its menus: `Alt+N: "&Name contains:", "E&nd"`. Buttons,
// labels with a buddy, group boxes and the menu bar's menus count, hidden ones too (they show
// while the window is used).
QStringList sharedAccessKeys(QWidget* root);

} // namespace velmaro::testing
