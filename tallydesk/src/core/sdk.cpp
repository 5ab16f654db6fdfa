/*
 * Fills one function table from the linked library and keeps a second, changeable copy that every
 * sdk() call goes through. ScopedSdk takes a snapshot of that copy and puts it back when it is
 * destroyed.
 */
#include "core/sdk.h"

namespace tallydesk {

namespace {

#define TALLYDESK_SDK_COUNT(name, kind) +1
// Each entry expands to +1, so the sum fails compilation whenever the list does not hold 59
// entries.
static_assert(0 TALLYDESK_SDK_FUNCTIONS(TALLYDESK_SDK_COUNT) == 59, "the library has 59 functions");
#undef TALLYDESK_SDK_COUNT

SdkTable bindLibrary()
{
    SdkTable table;
#define TALLYDESK_SDK_BIND(name, kind) table.name = &::name;
    TALLYDESK_SDK_FUNCTIONS(TALLYDESK_SDK_BIND)
#undef TALLYDESK_SDK_BIND
    return table;
}

} // namespace

const SdkTable &librarySdk()
{
    static const SdkTable table = bindLibrary();
    return table;
}

SdkTable &sdkTable()
{
    static SdkTable table = librarySdk();
    return table;
}

const SdkCalls &sdk()
{
    static const SdkCalls calls;
    return calls;
}

ScopedSdk::ScopedSdk() : saved_(sdkTable())
{
}

ScopedSdk::~ScopedSdk()
{
    sdkTable() = saved_;
}

bool readTerminalModel(int32_t link, TerminalModel &out)
{
    return sdk()
        .GetClockModelEx(link, &out.model, &out.version, &out.readerType, &out.phonePay, &out.cardFormat)
        .succeeded();
}

} // namespace tallydesk
