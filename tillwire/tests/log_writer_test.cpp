/*
 * Exercises the log writer and the helpers around it, all timed by a fake clock that only the test
 * moves. DayCount turns calendar parts into a day count with the time of day as a fraction, and
 * FormatDate and FormatDateTime turn it back into text. TLogWriter reads the clock on each
 * WriteLog: it picks a file named after the current day inside its folder, creates any missing
 * folders, and appends one CRLF-terminated line stamped to the millisecond. LogFolderFor chooses
 * where that folder lives, and the last test checks that lines written from several threads at
 * once stay whole.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "log_writer.h"
#include "temp_folder.h"

namespace tillwire {
namespace {

using testing::FakeClock;
using testing::ReadFile;
using testing::TempFolder;

// Splits on CRLF only, so a lone LF stays inside a line. Text after the last CRLF gets a visible
// marker, which makes a torn or unterminated final line fail the comparison.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The time of day is a fraction of a day: twelve hours adds exactly 0.5, which is why the third
// value ends in .5 and formats back to the same day.
TEST(DayCount, FormatsAndConverts) {
    EXPECT_EQ(DayCount(1899, 12, 30), 0.0);
    EXPECT_EQ(DayCount(1970, 1, 1), 25569.0);
    EXPECT_EQ(DayCount(2020, 5, 19, 12), 43970.5);
    EXPECT_EQ(FormatDate(43970.5), "2020-05-19");
    EXPECT_EQ(FormatDateTime(DayCount(2020, 5, 19, 23, 59, 59, 999)), "2020-05-19 23:59:59.999");
    EXPECT_EQ(FormatDateTime(DayCount(2024, 2, 29, 7, 5, 3, 42)), "2024-02-29 07:05:03.042");
}

TEST(WriteLog, CreatesFolderAndFileThenAppendsCrLfLines) {
    TempFolder tmp;
    FakeClock clock(DayCount(2020, 5, 19, 9, 30, 0, 125));
    const auto folder = tmp.Path() / "OnLineLog";
    TLogWriter log(clock, folder.string());
    // No folder exists until the first write, so a writer that is never used leaves nothing on
    // disk.
    ASSERT_FALSE(std::filesystem::exists(folder));

    ASSERT_TRUE(log.WriteLog(kLogServerRead));
    const auto file = folder / "2020-05-19.txt";
    ASSERT_TRUE(std::filesystem::exists(file));
    // One millisecond later, so the second line's stamp ends in .126 where the first ends in .125.
    clock.Advance(1);
    ASSERT_TRUE(log.WriteLog(std::string(kLogAnalyzeRequest) + "boom"));

    EXPECT_EQ(ReadFile(file),
              "2020-05-19 09:30:00.125: OnIdUDPServerRead Error\r\n"
              "2020-05-19 09:30:00.126: AnalyzeRequestData\xB7\xA2\xC9\xFA\xD2\xEC\xB3\xA3\xA3\xBA" "boom\r\n");
}

// The clock starts one millisecond before midnight. After Advance(1) the same writer opens a file
// named after the new day, and the stamp rolls over to 00:00:00.000.
TEST(WriteLog, NewDayNewFile) {
    TempFolder tmp;
    FakeClock clock(DayCount(2020, 5, 19, 23, 59, 59, 999));
    TLogWriter log(clock, (tmp.Path() / "OnLineLog").string());
    ASSERT_TRUE(log.WriteLog("a"));
    clock.Advance(1);
    ASSERT_TRUE(log.WriteLog("b"));
    EXPECT_EQ(ReadFile(tmp.Path() / "OnLineLog" / "2020-05-19.txt"), "2020-05-19 23:59:59.999: a\r\n");
    EXPECT_EQ(ReadFile(tmp.Path() / "OnLineLog" / "2020-05-20.txt"), "2020-05-20 00:00:00.000: b\r\n");
}

TEST(WriteLog, MakesMissingParentFolders) {
    TempFolder tmp;
    FakeClock clock(DayCount(2020, 5, 19));
    // An installed host's data folder may not exist yet.
    TLogWriter log(clock, (tmp.Path() / "share" / "Tallydesk" / "OnLineLog").string());
    ASSERT_TRUE(log.WriteLog("kept"));
    EXPECT_EQ(ReadFile(tmp.Path() / "share" / "Tallydesk" / "OnLineLog" / "2020-05-19.txt"),
              "2020-05-19 00:00:00.000: kept\r\n");
}

// The writer reports failure with false, and the write is simply lost.
TEST(WriteLog, UnwritableFolderReturnsWithoutThrowing) {
    TempFolder tmp;
    FakeClock clock;
    // A parent of the log folder is a file: no folder can be made below it.
    { std::ofstream(tmp.Path() / "file") << "x"; }
    TLogWriter log(clock, (tmp.Path() / "file" / "share" / "OnLineLog").string());
    EXPECT_FALSE(log.WriteLog("lost"));
}

// Each case shows one rule of LogFolderFor. A writable executable folder wins. Otherwise an
// absolute XDG data folder is used, then HOME's .local/share, and finally the executable folder
// itself. A relative data folder is ignored, and a missing executable folder counts as not
// writable.
TEST(LogFolder, BesideAWritableExecutableElseInTheDataFolder) {
    TempFolder tmp;
    const std::string own = tmp.Path().string();
    struct Case {
        const char* name;
        std::string exeFolder;
        const char* xdgDataHome;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"build tree", own, "/data", "/home/op", own + "/OnLineLog"},
        {"installed", "/usr/bin", "/data", "/home/op", "/data/Tallydesk/OnLineLog"},
        {"installed under /usr/local", "/usr/local/bin", nullptr, "/home/op",
         "/home/op/.local/share/Tallydesk/OnLineLog"},
        {"a relative XDG_DATA_HOME is ignored", "/usr/bin", "data", "/home/op",
         "/home/op/.local/share/Tallydesk/OnLineLog"},
        {"no home at all", "/usr/bin", nullptr, nullptr, "/usr/bin/OnLineLog"},
        {"a missing folder", own + "/missing", "/data", nullptr, "/data/Tallydesk/OnLineLog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogFolderFor(c.exeFolder, "Tallydesk", c.xdgDataHome, c.home), c.expected);
    }
    // The superuser passes permission checks, so a read-only folder would still count as writable
    // for it.
    if (geteuid() != 0) {  // permissions hold for anyone but the superuser
        const auto locked = tmp.Path() / "locked";
        std::filesystem::create_directory(locked);
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(LogFolderFor(locked.string(), "Tallydesk", "/data", nullptr), "/data/Tallydesk/OnLineLog");
        // Write permission is restored so that TempFolder can remove the folder afterwards.
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    }
    // The process's own executable is in the build tree.
    EXPECT_EQ(LibraryLogFolder(), ExecutableFolder() + "/OnLineLog");
}

// Four threads each write 200 lines of more than 100 bytes, all stamped the same millisecond, into
// one file.
TEST(WriteLog, LinesFromManyThreadsInOneMillisecondStayWhole) {
    TempFolder tmp;
    FakeClock clock;  // time stands still: every line in the same millisecond
    TLogWriter log(clock, (tmp.Path() / "OnLineLog").string());
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string text = "ClearThread Error thread " + std::to_string(t) + " " + std::string(100, 'x');
            for (int i = 0; i < kLines; ++i) log.WriteLog(text + " #" + std::to_string(i));
        });
    }
    for (auto& t : threads) t.join();

    const auto lines = Lines(ReadFile(log.FileFor(clock.Now())));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::string> seen;
    for (const auto& line : lines) {
        // Each line has to begin with the full stamp and text prefix. If two writes interleaved,
        // some line would start partway through another.
        ASSERT_EQ(line.rfind("2020-05-19 09:30:00.000: ClearThread Error thread ", 0), 0u) << line;
        seen.insert(line);
    }
    // Every line carries its own thread and index, so 800 distinct lines mean none was lost,
    // duplicated or merged.
    EXPECT_EQ(seen.size(), lines.size());
}

}  // namespace
}  // namespace tillwire
