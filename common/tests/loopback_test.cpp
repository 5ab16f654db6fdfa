#include "common/loopback.h"

#include <gtest/gtest.h>

namespace {

sockaddr_storage Address(const char *text) {
    sockaddr_storage ss{};
    auto &v4 = reinterpret_cast<sockaddr_in &>(ss);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(ss);
    // Both views alias one zeroed storage. Text that parses as neither family leaves ss_family at
    // zero, which IsLoopback rejects.
    if (inet_pton(AF_INET, text, &v4.sin_addr) == 1)
        v4.sin_family = AF_INET;
    else if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1)
        v6.sin6_family = AF_INET6;
    return ss;
}

TEST(Loopback, OnlyThisMachinesAddressesCount) {
    for (const char *yes : {"127.0.0.1", "127.255.3.4", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(common::IsLoopback(Address(yes))) << yes;
    for (const char *no : {"10.0.0.1", "192.0.2.1", "0.0.0.0", "128.0.0.1", "126.255.255.255", "::", "::2",
                           "::ffff:10.0.0.1", "::127.0.0.1", "2001:db8::1", "fe80::1"})
        EXPECT_FALSE(common::IsLoopback(Address(no))) << no;
}

TEST(Loopback, AnAddressOfNoKnownFamilyIsNot) {
    sockaddr_storage unix{};
    unix.ss_family = AF_UNIX;
    EXPECT_FALSE(common::IsLoopback(unix));
    EXPECT_FALSE(common::IsLoopback(sockaddr_storage{}));
}

} // namespace
