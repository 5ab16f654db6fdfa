// Spin boxes as the pages read them.
//
// A spin box's value is the number its text shows. While the operator edits
// it, the text may hold no number at all (emptied, or only a sign); Qt then
// keeps reporting the last number as value() until editing ends, which is
// not what the box shows. spinValue() reads the text itself, and a text that
// is not an integer counts as 0.
#pragma once

#include <QSpinBox>
#include <cstdint>

namespace tallydesk {

// The integer the box shows, 0 when its text is not an integer.
int32_t spinValue(const QSpinBox *box);

} // namespace tallydesk
