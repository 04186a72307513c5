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

} // namespace velmaro::testing
