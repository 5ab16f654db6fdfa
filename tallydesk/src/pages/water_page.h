// Page "水控机": water-control terminals, reached through a TCP-to-RS485
// converter. Card-reading parameters (sector, key type, key), trade mode and
// method, and below them the parameter block and rate table on two sheets,
// read and written in one piece.
#pragma once

#include "core/console_page.h"

#include <memory>
#include <vector>

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace Ui {
class WaterPage;
}

class WaterPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    WaterPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~WaterPage() override;

    void Button19Click(); // write the card-reading parameters
    void Button20Click(); // read the card-reading parameters
    void Button21Click(); // write the trade mode and method
    void Button23Click(); // read the trade mode and method
    void Button26Click(); // write the parameter block and rates
    void Button27Click(); // read the parameter block and rates

private:
    // A member of the parameter text and the box that shows it.
    struct SpinMember {
        const char *key;
        QSpinBox *box;
    };
    struct RateMember {
        const char *key;
        QLineEdit *box;
    };
    struct OptionBit {
        int bit;
        QComboBox *box;
    };
    std::vector<SpinMember> spinMembers() const;
    std::vector<RateMember> rateMembers() const;
    std::vector<OptionBit> optionBits() const;

    std::unique_ptr<Ui::WaterPage> ui;
};
