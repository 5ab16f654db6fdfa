// Page "水控机": water-control terminals, reached through a TCP-to-RS485
// converter. Card-reading parameters (sector, key type, key), trade mode and
// method, and below them the parameter block and rate table on two sheets,
// read and written in one piece.
#pragma once

#include "core/console_page.h"

#include <memory>

namespace Ui {
class WaterPage;
}

class WaterPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    WaterPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~WaterPage() override;

private:
    std::unique_ptr<Ui::WaterPage> ui;
};
