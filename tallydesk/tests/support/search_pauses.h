// The pauses of a LAN search, set for the life of a test and restored after
// it: tests that check what a search lists need not wait its seconds.
#pragma once

#include "pages/online_trade_page.h"

namespace tallydesk::testing {

class ScopedSearchPauses {
public:
    explicit ScopedSearchPauses(OnlineTradePage::SearchPauses pauses) { OnlineTradePage::searchPauses() = pauses; }
    ~ScopedSearchPauses() { OnlineTradePage::searchPauses() = kept_; }
    ScopedSearchPauses(const ScopedSearchPauses &) = delete;
    ScopedSearchPauses &operator=(const ScopedSearchPauses &) = delete;

private:
    const OnlineTradePage::SearchPauses kept_ = OnlineTradePage::searchPauses();
};

} // namespace tallydesk::testing
