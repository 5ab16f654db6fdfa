#include "core/spin_boxes.h"

namespace tallydesk {

int32_t spinValue(const QSpinBox *box)
{
    // The text without prefix and suffix, read in the box's own locale, the
    // one it writes its numbers in.
    bool ok = false;
    const int shown = box->locale().toInt(box->cleanText(), &ok);
    return ok ? shown : 0;
}

} // namespace tallydesk
