#pragma once

#include "exchange/bulkchange.h"
#include "ui/progressshower.h"

#include <QString>

// What the browser window's ways of changing its file share.
namespace velmaro::browser {

// The preview of a change of many records, as Change N Records shows it: how many records change,
// the first few with their old and new values, the refusals, and the ids that would be shared
// (`field` is the field whose new ids are counted).
QString changePreview(const exchange::BulkPlan& plan, const FieldSpec& field);

// A progress dialog's text for the window's changes: "Read 1,000 of 9,988,292 records".
ui::ProgressShower::Label progressLabel(const char* verb);

} // namespace velmaro::browser
