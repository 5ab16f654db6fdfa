/*
 * Keeps the settings' item lists as function-local statics, built on first use, and maps between
 * item indexes and the codes a terminal stores.
 */
#include "core/setting_choices.h"

namespace tallydesk::choices {

const QStringList &waterKeyTypes()
{
    static const QStringList items{QStringLiteral("A秘钥"), QStringLiteral("B秘钥")};
    return items;
}

int32_t waterKeyTypeCode(int index)
{
    // Index 0 gives code 1 and index 1 gives code 2; -1 (nothing chosen) gives 0.
    return index < 0 ? 0 : index + 1;
}

int waterKeyTypeIndex(int64_t code)
{
    // Code 2 gives index 1; code 0 gives -1, because index -1 is no item.
    return isItemCode(waterKeyTypes(), code - 1) ? static_cast<int>(code - 1) : -1;
}

const QStringList &waterTradeModes()
{
    static const QStringList items{QStringLiteral("正常交易"), QStringLiteral("联机交易")};
    return items;
}

const QStringList &waterTradeMethods()
{
    static const QStringList items{QStringLiteral("计量"), QStringLiteral("计时"), QStringLiteral("混合"),
                                   QStringLiteral("计费"), QStringLiteral("计次")};
    return items;
}

const QStringList &tradeModes()
{
    static const QStringList items{QStringLiteral("普通交易"), QStringLiteral("联机交易"),
                                   QStringLiteral("记账交易")};
    return items;
}

const QStringList &cardReadTypes()
{
    static const QStringList items{QStringLiteral("读序列号"), QStringLiteral("Tarnwick读卡方式")};
    return items;
}

bool isItemCode(const QStringList &items, int64_t code)
{
    // Negative codes and codes at or past the list's length are rejected.
    return code >= 0 && code < items.size();
}

QString codesText(const QStringList &items, int firstCode)
{
    QStringList parts;
    // With waterKeyTypes() and firstCode 1, this makes "1 A秘钥, 2 B秘钥".
    for (qsizetype i = 0; i < items.size(); ++i)
        parts << QStringLiteral("%1 %2").arg(firstCode + i).arg(items[i]);
    return parts.join(QStringLiteral(", "));
}

} // namespace tallydesk::choices
