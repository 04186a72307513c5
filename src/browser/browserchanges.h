#pragma once

#include "exchange/bulkchange.h"

#include <QString>

// What the browser window's ways of changing its file share.
namespace velmaro::browser {

// The preview of a change of many records, as Change N Records shows it: how many records change,
// the first few with their old and new values, the refusals, and the ids that would be shared
// (`field` is the field whose new ids are counted).
QString changePreview(const exchange::BulkPlan& plan, const FieldSpec& field);

} // namespace velmaro::browser
