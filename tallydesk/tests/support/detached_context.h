// A context for a page shown on its own, outside the main window (layout
// tests): no link, so every connection check refuses with its message.
#pragma once

#include "core/console_context.h"
#include "core/dialogs.h"

#include <QString>

namespace tallydesk::testing {

class DetachedContext final : public ConsoleContext {
public:
    int32_t link() const override { return 0; }
    bool requireLink(LinkCheck check) override
    {
        showMessage(check == LinkCheck::Exclaimed ? QStringLiteral("请先进行联机！") : QStringLiteral("请先进行联机"));
        return false;
    }
    QWidget *dialogOwner() override { return nullptr; }

    // One for every detached page; it outlives them all.
    static DetachedContext &instance()
    {
        static DetachedContext context;
        return context;
    }
};

} // namespace tallydesk::testing
