// The water-control calls of the library against the emulator on 127.0.0.1:
// the settings round trip, the parameter text the library keeps for its
// caller (terminated, whatever the terminal sent), and failures that leave
// every output as it was.

#include "emulator_process.h"

#include <tarnwick.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using tarnwick::testing::EmulatorProcess;

class WaterLibrary : public ::testing::Test {
protected:
    EmulatorProcess emulator;
    std::int32_t handle = 0;

    void SetUp() override {
        setenv("TARNWICK_TIMEOUT_MS", "3000", 1);
        ASSERT_TRUE(emulator.Start());
        handle = OpenClientSocket("127.0.0.1", emulator.port());
        ASSERT_NE(handle, 0);
        ASSERT_TRUE(CallClock(handle, 24));
    }
    void TearDown() override {
        if (handle) ClosePortHandle(handle);
    }
};

TEST_F(WaterLibrary, SettingsReadBackAsWritten) {
    EXPECT_EQ(SetWaterDevSector(handle, 9, 2, "0123456789AB"), 0);
    char buffer[TARNWICK_SHORT_TEXT_BUFFER];
    std::memset(buffer, 'x', sizeof buffer);
    char *key = buffer;
    std::int32_t sector = -1, keyType = -1;
    ASSERT_EQ(GetWaterDevSector(handle, &sector, &keyType, &key), 0);
    EXPECT_EQ(sector, 9);
    EXPECT_EQ(keyType, 2);
    EXPECT_STREQ(buffer, "0123456789AB");

    EXPECT_NE(SetWaterDevTradeModel(handle, 0, -1), 0) << "no trade method -1";
    EXPECT_EQ(SetWaterDevTradeModel(handle, 1, 4), 0);
    std::int32_t mode = -1, method = -1;
    ASSERT_EQ(GetWaterDevTradeModel(handle, &mode, &method), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(method, 4);
    EXPECT_TRUE(emulator.Command("status", "water trade mode 1 method 4")) << emulator.Output();
}

TEST_F(WaterLibrary, TheParameterTextIsTheTerminalsAndTheLibraryKeepsIt) {
    ASSERT_EQ(SetWaterDevParam(handle, "{\"OneLPulse\":77,\"Reserve\":3}"), 0);
    char *json = nullptr;
    ASSERT_EQ(GetWaterDevParam(handle, &json), 0);
    ASSERT_NE(json, nullptr);
    const std::string text = json;
    EXPECT_NE(text.find("\"OneLPulse\":77,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Reserve\":3}"), std::string::npos) << text;

    // A text that is refused changes nothing on the terminal.
    EXPECT_NE(SetWaterDevParam(handle, "{\"OneLPulse\":1.5}"), 0);
    char *again = nullptr;
    ASSERT_EQ(GetWaterDevParam(handle, &again), 0);
    EXPECT_EQ(std::string(again), text);
}

TEST_F(WaterLibrary, ARawReplyReachesTheCallerTerminatedAndAsSent) {
    // Bytes that are neither JSON nor GBK, filling the answer with no zero.
    ASSERT_TRUE(emulator.Command("water-raw hex 7B22FF80FE", "water raw reply set, 5 bytes"));
    char *json = nullptr;
    ASSERT_EQ(GetWaterDevParam(handle, &json), 0);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(std::strlen(json), 5u);
    EXPECT_EQ(std::string(json), "{\"\xFF\x80\xFE");
}

TEST_F(WaterLibrary, FailuresLeaveTheCallersPointerAsItWas) {
    char sentinel[] = "untouched";
    char *json = sentinel;
    // A zero inside the text is no text the terminal may send.
    ASSERT_TRUE(emulator.Command("water-raw hex 7B7D007B7D", "water raw reply set"));
    EXPECT_NE(GetWaterDevParam(handle, &json), 0);
    EXPECT_EQ(json, sentinel);
    EXPECT_NE(GetWaterDevParam(handle, nullptr), 0);
    EXPECT_NE(GetWaterDevParam(handle + 1000, &json), 0);
    EXPECT_EQ(json, sentinel);

    std::int32_t sector = 5, keyType = 6;
    char *key = nullptr;
    EXPECT_NE(GetWaterDevSector(handle, &sector, &keyType, &key), 0) << "no buffer to write the key into";
    EXPECT_EQ(sector, 5);
    EXPECT_EQ(keyType, 6);
    EXPECT_NE(GetWaterDevTradeModel(handle, nullptr, &keyType), 0);
    EXPECT_NE(SetWaterDevSector(handle, 1, 1, nullptr), 0);
    EXPECT_NE(SetWaterDevParam(handle, nullptr), 0);
    // Longer than a parameter text may be: refused before anything is sent.
    const std::string tooLong(8193, ' ');
    EXPECT_NE(SetWaterDevParam(handle, tooLong.c_str()), 0);
    EXPECT_TRUE(emulator.Command("status", "water params {\"FixModelTimeBasic\":60,")) << emulator.Output();
}

} // namespace
