// tallydesk-cli names against an emulated terminal: a CSV file downloaded
// and read back unchanged, bad files refused whole, deleting and clearing,
// and Ctrl+C in the middle of a download.

#include "cli_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <string>

using namespace tallydesk::cli::testing;

namespace {

// Device number of each names emulator; the second emulator in the several-terminals test uses it
// too.
constexpr int kId = 7;

// The lists as `names read` writes them: byte-order mark, header, CRLF.
// The entries try the fields' edges: a name with a comma and quotes, one
// with a line break, one of exactly 15 GBK bytes, allowance entries with
// and without a physical card number (0x0A0B0C0D, stored reversed).
const QByteArray kCanonical = "\xEF\xBB\xBF"
                              "list,card,name,physical\r\n"
                              "white,1926797116,张三,\r\n"
                              "black,123456,\"Doe, \"\"JJ\"\"\",\r\n"
                              "allowance,555,李四,168496141\r\n"
                              "allowance,556,王五,\r\n"
                              "access,777,\"上\n下\",\r\n"
                              "attendance-access,888,张三李四王五赵X,\r\n"
                              "attendance,9999999999999999999,,\r\n";

// Each test gets a fresh emulator with device number kId and a temporary folder for its CSV files.
class NamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(emulator_.Start({"--quiet", "--clock-id", std::to_string(kId)}));
    }

    // Prefixes a names subcommand with the fixture's single terminal.
    CliRun names(const QStringList &command) const
    {
        return runCli(QStringList{QStringLiteral("--terminal"), terminalOf(emulator_, kId), QStringLiteral("names")} +
                      command);
    }

    // Writes bytes to a file in the test folder and returns its path; EXPECT rather than ASSERT,
    // since ASSERT cannot be used in a function that returns a value.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString path = dir_.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    // Reads the lists back through `names read --out`, into the same read.csv each time, and
    // returns the file's raw bytes so that the byte-order mark and CRLF endings are compared too.
    QByteArray readBack() const
    {
        const QString path = dir_.filePath(QStringLiteral("read.csv"));
        const CliRun read = names({QStringLiteral("read"), QStringLiteral("--out"), path});
        EXPECT_EQ(read.exitCode, 0) << read.out.toStdString() << read.err.toStdString();
        QFile in(path);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return in.readAll();
    }

    // The emulator's own account of its lists: every entry and the totals.
    std::string stored()
    {
        // Output() only grows; cutting from its size before the command leaves just this command's
        // reply, so two calls can be compared for equality.
        const std::size_t from = emulator_.Output().size();
        EXPECT_TRUE(emulator_.Command("names 0 100000", "name lists white"));
        return emulator_.Output().substr(from);
    }

    QTemporaryDir dir_;
    EmulatorProcess emulator_;
};

TEST_F(NamesTest, ADownloadedFileReadsBackByteForByteAndTheTotalsAgree)
{
    // The seven data lines under the header give the 7 entries written.
    const CliRun download = names({QStringLiteral("download"), write(QStringLiteral("in.csv"), kCanonical)});
    ASSERT_EQ(download.exitCode, 0) << download.out.toStdString() << download.err.toStdString();
    EXPECT_TRUE(download.out.contains(QStringLiteral("  ok  7 entries written"))) << download.out.toStdString();

    // The read must equal the downloaded file exactly, quoting and line endings included.
    EXPECT_EQ(readBack(), kCanonical);

    const CliRun totals = names({QStringLiteral("totals")});
    EXPECT_EQ(totals.exitCode, 0);
    // Totals counts the white and black lists; one entry on each matches the file.
    EXPECT_TRUE(totals.out.contains(QStringLiteral("ok  white list 1, black list 1, capacity ")))
        << totals.out.toStdString();

    // The terminal holds the names in GBK and the allowance entry's physical
    // number as the console writes it.
    const std::string lists = stored();
    // The card number appears unchanged in the emulator's listing.
    EXPECT_NE(lists.find("card=\"1926797116\""), std::string::npos) << lists;
    // The allowance entry is stored under list code 12, the code the next test uses for that list.
    EXPECT_NE(lists.find("list=12 card=\"555\""), std::string::npos) << lists;

    // Without --out the entries are the JSON result.
    const CliRun json = runCli({QStringLiteral("--json"), QStringLiteral("--terminal"), terminalOf(emulator_, kId),
                                QStringLiteral("names"), QStringLiteral("read")});
    EXPECT_EQ(json.exitCode, 0);
    const QJsonObject line = jsonByTerminal(json).at(terminalOf(emulator_, kId));
    const QJsonArray entries = line[QStringLiteral("result")][QStringLiteral("list")].toArray();
    // Seven objects in file order: [1] is the black entry with its CSV quoting undone, and [2] the
    // first allowance entry, its physical number as a decimal string.
    ASSERT_EQ(entries.size(), 7);
    EXPECT_EQ(entries[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Doe, \"JJ\""));
    EXPECT_EQ(entries[2].toObject().value(QStringLiteral("physical")).toString(), QStringLiteral("168496141"));
}

TEST_F(NamesTest, OtherSpellingsOfTheSameEntriesReadBackInTheCanonicalForm)
{
    // No byte-order mark, no header, LF endings, the console's names of the
    // lists and their codes, a line break in a name as CRLF.
    const QByteArray spelled = "白名单,1926797116,张三,\n"
                               "0,123456,\"Doe, \"\"JJ\"\"\",\n"
                               "补贴名单,555,李四, 168496141 \n"
                               "\n"
                               "12,556,王五,\n"
                               "3,777,\"上\n下\",\n"
                               "考勤门禁白名单,888,张三李四王五赵X,\n"
                               "ATTENDANCE,9999999999999999999,,";
    // The same seven entries spelled otherwise: the blank fourth line is skipped, the spaces
    // around the physical number are dropped and the last line needs no line ending, since the
    // read still equals kCanonical.
    const CliRun download = names({QStringLiteral("download"), write(QStringLiteral("in.csv"), spelled)});
    ASSERT_EQ(download.exitCode, 0) << download.err.toStdString();
    EXPECT_EQ(readBack(), kCanonical);
}

// "-" stands for standard input on download and for standard output on read.
TEST_F(NamesTest, StandardOutputCarriesTheCsvAloneAndStandardInputIsRead)
{
    QProcess download;
    download.setProcessEnvironment(cliEnvironment());
    download.start(cliProgram(), {QStringLiteral("--terminal"), terminalOf(emulator_, kId), QStringLiteral("names"),
                                  QStringLiteral("download"), QStringLiteral("-")});
    ASSERT_TRUE(download.waitForStarted(kRunLimitMs));
    download.write(kCanonical);
    // Ends standard input; without it the program would keep waiting for more of the file.
    download.closeWriteChannel();
    ASSERT_TRUE(download.waitForFinished(kRunLimitMs));
    EXPECT_EQ(download.exitCode(), 0) << download.readAllStandardError().toStdString();

    // The bytes themselves: decoding would drop the byte-order mark.
    QProcess read;
    read.setProcessEnvironment(cliEnvironment());
    read.start(cliProgram(), {QStringLiteral("--terminal"), terminalOf(emulator_, kId), QStringLiteral("names"),
                              QStringLiteral("read"), QStringLiteral("--out"), QStringLiteral("-")});
    ASSERT_TRUE(read.waitForFinished(kRunLimitMs));
    EXPECT_EQ(read.exitCode(), 0);
    // readAllStandardOutput gives the raw bytes, compared without any decoding.
    EXPECT_EQ(read.readAllStandardOutput(), kCanonical);
    const QString err = QString::fromUtf8(read.readAllStandardError());
    // The summary goes to stderr, leaving stdout to the CSV alone.
    EXPECT_TRUE(err.contains(QStringLiteral("  ok  7 entries"))) << err.toStdString();
}

// One malformed file: what names the generated test, and each text in faults must appear in the
// error.
struct BadFile {
    const char *what;
    QByteArray content;
    QStringList faults; // each must be in the message
};

// Joins the names fixture with one BadFile per test instance.
class BadFiles : public NamesTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFiles, AreRefusedWholeWithTheirLinesAndTheTerminalIsUntouched)
{
    // Lists that are not empty, so that a write of any kind would show.
    ASSERT_TRUE(emulator_.Command("gen-names 3 1", "generated 3"));
    // Snapshot of the seeded lists, compared after the refused download.
    const std::string before = stored();

    const CliRun download = names({QStringLiteral("download"), write(QStringLiteral("bad.csv"), GetParam().content)});
    // Exit 2: the file is refused as a usage error before anything is written.
    EXPECT_EQ(download.exitCode, 2);
    EXPECT_TRUE(download.err.contains(QStringLiteral("nothing was written"))) << download.err.toStdString();
    for (const QString &fault : GetParam().faults)
        EXPECT_TRUE(download.err.contains(fault)) << fault.toStdString() << "\n" << download.err.toStdString();
    EXPECT_TRUE(download.out.isEmpty()) << download.out.toStdString();
    // The emulator's lists are the same as before, entry for entry.
    EXPECT_EQ(stored(), before);
}

const BadFile kBadFiles[] = {
    {"NameOfSixteenGbkBytes", "white,1,ok,\nwhite,2,张三李四王五赵六,\n",
     {QStringLiteral("line 2: the name \"张三李四王五赵六\" takes 16 bytes in GBK, at most 15")}},
    {"CardOfTwentyDigits", "list,card,name,physical\r\nblack,12345678901234567890,x,\r\n",
     {QStringLiteral("line 2: the card number \"12345678901234567890\" takes 20 bytes, at most 19")}},
    {"EmptyCard", "white,,x,\n", {QStringLiteral("line 1: the card number is empty")}},
    {"UnknownListType", "white,1,a,\ngrey,2,b,\n", {QStringLiteral("line 2: unknown list type \"grey\"")}},
    {"CodeOfNoList", "5,2,b,\n", {QStringLiteral("line 1: unknown list type \"5\"")}},
    {"ThreeColumns", "white,1,a\n", {QStringLiteral("line 1: 3 columns, 4 expected")}},
    {"FiveColumns", "white,1,a,,x\n", {QStringLiteral("line 1: 5 columns, 4 expected")}},
    {"PhysicalNumberOutsideTheAllowanceList", "white,1,a,123\n",
     {QStringLiteral("line 1: a physical card number is taken for the allowance list only")}},
    {"PhysicalNumberAbove32Bits", "allowance,1,a,4294967296\n",
     {QStringLiteral("line 1: the physical card number \"4294967296\" is not a decimal number")}},
    {"PhysicalNumberNotDecimal", "allowance,1,a,0x1F\n",
     {QStringLiteral("line 1: the physical card number \"0x1F\" is not a decimal number")}},
    {"UnclosedQuoteAfterALineBreak", "white,1,a,\nwhite,2,\"b\nc,\n",
     {QStringLiteral("line 2: a quoted field is not closed")}},
    {"QuoteInsideAField", "white,1,a\"b,\n", {QStringLiteral("line 1: a quote inside a field")}},
    {"TextAfterAClosingQuote", "white,1,\"a\"b,\n", {QStringLiteral("line 1: text after the closing quote")}},
    {"SameCardTwiceInOneList", "white,1,a,\nblack,1,a,\nwhite,1,b,\n",
     {QStringLiteral("line 3: card \"1\" is already on line 1 for the white list")}},
    {"GbkBytesInsteadOfUtf8", "white,1,a,\nwhite,2,\xD5\xC5\xC8\xFD,\n", {QStringLiteral("line 2: not UTF-8 text")}},
    {"CharacterWithoutGbkForm", "white,1,\xF0\x9F\x98\x80,\n",
     {QString::fromUtf8("line 1: the name \"\xF0\x9F\x98\x80\" holds a character that GBK cannot write")}},
    {"HeaderOnly", "\xEF\xBB\xBFlist,card,name,physical\r\n", {QStringLiteral("the file holds no entries")}},
    {"EveryFaultOfTheFile", "white,1,a,\nwhite,,b,\nwhite,3,c,\nblue,4,d,\nwhite,5,e\n",
     {QStringLiteral("3 fault(s)"), QStringLiteral("line 2: the card"), QStringLiteral("line 4: unknown list"),
      QStringLiteral("line 5: 3 columns")}},
};

// Names each instance by its what, so a failure shows as, say, Csv/BadFiles.EmptyCard.
INSTANTIATE_TEST_SUITE_P(Csv, BadFiles, ::testing::ValuesIn(kBadFiles),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(NamesTest, DeleteTakesTheCardOffItsListOnly)
{
    // Seeds two white entries and one black one.
    ASSERT_EQ(names({QStringLiteral("download"),
                     write(QStringLiteral("in.csv"), "white,100,a,\nwhite,200,b,\nblack,300,c,\n")})
                  .exitCode,
              0);

    const CliRun white = names({QStringLiteral("delete"), QStringLiteral("white"), QStringLiteral("100")});
    EXPECT_EQ(white.exitCode, 0) << white.out.toStdString();
    EXPECT_TRUE(white.out.contains(QStringLiteral("ok  card 100 deleted from the white list")));

    // The black list does not hold 200: the terminal refuses, nothing changes.
    const CliRun black = names({QStringLiteral("delete"), QStringLiteral("black"), QStringLiteral("200")});
    EXPECT_EQ(black.exitCode, 1);
    EXPECT_TRUE(black.out.contains(QStringLiteral("failed  DeleteNameList failed"))) << black.out.toStdString();
    EXPECT_EQ(names({QStringLiteral("delete"), QStringLiteral("black"), QStringLiteral("300")}).exitCode, 0);

    // Without --out, read prints a summary: card 200, the one entry left, and the two deleted
    // cards 100 and 300 counted as left out.
    const CliRun read = names({QStringLiteral("read")});
    EXPECT_TRUE(read.out.contains(QStringLiteral("ok  1 entries (white 1); 2 deleted entries left out")))
        << read.out.toStdString();
    EXPECT_TRUE(names({QStringLiteral("totals")}).out.contains(QStringLiteral("white list 1, black list 0")));

    // Arguments are checked before the terminal is touched.
    const std::string before = stored();
    // An unknown list, a 20-digit card and a missing card number each fail the argument check.
    for (const QStringList &bad : {QStringList{QStringLiteral("delete"), QStringLiteral("grey"), QStringLiteral("200")},
                                   QStringList{QStringLiteral("delete"), QStringLiteral("white"),
                                               QStringLiteral("12345678901234567890")},
                                   QStringList{QStringLiteral("delete"), QStringLiteral("white")}}) {
        const CliRun run = names(bad);
        EXPECT_EQ(run.exitCode, 2) << bad.join(QLatin1Char(' ')).toStdString();
        // The message names the LIST or CARD argument.
        EXPECT_TRUE(run.err.contains(QStringLiteral("LIST")) || run.err.contains(QStringLiteral("CARD")))
            << run.err.toStdString();
    }
    // No list changed, so none of the three reached the terminal.
    EXPECT_EQ(stored(), before);
}

TEST_F(NamesTest, ClearNeedsYes)
{
    ASSERT_TRUE(emulator_.Command("gen-names 5 0", "generated 5"));
    const std::string before = stored();
    // Without --yes, clear is a usage error and the lists stay as they were.
    const CliRun refused = names({QStringLiteral("clear")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--yes"))) << refused.err.toStdString();
    EXPECT_EQ(stored(), before);

    const CliRun cleared = names({QStringLiteral("clear"), QStringLiteral("--yes")});
    EXPECT_EQ(cleared.exitCode, 0) << cleared.out.toStdString();
    // After clearing, every count in the emulator's listing is zero.
    EXPECT_NE(stored().find("name lists white 0 black 0 other 0 stored 0"), std::string::npos);
}

TEST_F(NamesTest, OneFileForSeveralTerminalsIsRefusedBeforeAnyIsRead)
{
    EmulatorProcess second;
    // A second emulator with the same device number; only its port differs.
    ASSERT_TRUE(second.Start({"--quiet", "--clock-id", std::to_string(kId)}));
    // Both a file and "-" are refused, since one CSV cannot hold the lists of two terminals.
    for (const QString &destination : {dir_.filePath(QStringLiteral("both.csv")), QStringLiteral("-")}) {
        const CliRun read = runCli({QStringLiteral("--terminal"), terminalOf(emulator_, kId), QStringLiteral("--terminal"),
                                    terminalOf(second, kId), QStringLiteral("names"), QStringLiteral("read"),
                                    QStringLiteral("--out"), destination});
        EXPECT_EQ(read.exitCode, 2) << destination.toStdString();
        EXPECT_TRUE(read.err.contains(QStringLiteral("--out"))) << read.err.toStdString();
        EXPECT_TRUE(read.out.isEmpty()) << read.out.toStdString();
    }
    // The refusal comes before the file is opened, so it is never created.
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("both.csv"))));
}

TEST(NamesInterruptTest, CtrlCStopsADownloadBetweenEntriesAndSaysHowFarItGot)
{
    EmulatorProcess emulator;
    // Not quiet: the emulator logs every entry it stores.
    ASSERT_TRUE(emulator.Start({"--clock-id", std::to_string(kId)}));
    QTemporaryDir dir;
    QByteArray csv;
    // Enough entries that the download is still running when the signal arrives.
    constexpr int kEntries = 20000;
    for (int i = 1; i <= kEntries; ++i)
        csv += "white," + QByteArray::number(i) + ",n,\n";
    const QString path = dir.filePath(QStringLiteral("many.csv"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(csv);
    out.close();

    QProcess process;
    ASSERT_TRUE(startCli(process, {QStringLiteral("--terminal"), terminalOf(emulator, kId), QStringLiteral("names"),
                                   QStringLiteral("download"), path}));
    // The emulator logging card 50 shows that the download is under way.
    ASSERT_TRUE(emulator.WaitForOutput("card=\"50\"", std::chrono::milliseconds(kRunLimitMs)));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const CliRun run = finishCli(process);
    // An interrupted download exits 1.
    EXPECT_EQ(run.exitCode, 1);
    const QString &line = run.out;
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral("interrupted after (\\d+) of 20000 entries were written \\(through line "
                                          "(\\d+)\\); nothing further was written"))
            .match(line);
    ASSERT_TRUE(said.hasMatch()) << line.toStdString();
    EXPECT_EQ(said.captured(1), said.captured(2));

    // The terminal holds exactly the entries the line names.
    const std::size_t from = emulator.Output().size();
    // The emulator's own count of its white list must equal the number that the line reports.
    ASSERT_TRUE(emulator.Command("names 0 1", "name lists white"));
    EXPECT_NE(emulator.Output().find("name lists white " + said.captured(1).toStdString() + " black", from),
              std::string::npos)
        << emulator.Output().substr(from);
}

} // namespace

// RUN_ALL_TESTS's result becomes the exit status, nonzero when any test failed.
int main(int argc, char **argv)
{
    // QProcess wants an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
