// tallydesk-cli run as a process against emulated terminals: a fleet with
// one terminal that does not answer, usage errors, the reads and writes of
// one terminal, the LAN search and Ctrl+C in the middle of a run.

#include "cli_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tallydesk::cli::testing;

namespace {

// Starts kFleet emulators, each with its own device number 100+i, sets every clock to the same
// fixed moment, and writes them all to one terminals file that the tests pass with --terminals.
// The emulators live as long as the fixture, so each test gets a fresh fleet.
class CliFleetTest : public ::testing::Test {
protected:
    // Twenty terminals are enough that a run has to spread them over several jobs.
    static constexpr int kFleet = 20;
    // Index of the one terminal, device number 107, started with --mute so that it never answers.
    static constexpr int kMuted = 7;

    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The file opens with a comment line and a blank line, so every run also exercises how the
        // terminals file skips them.
        QString file = QStringLiteral("# the bench fleet\n\n");
        for (int i = 0; i < kFleet; ++i) {
            auto emulator = std::make_unique<EmulatorProcess>();
            // Device numbers 100..119 keep each terminal's name distinct, and name() rebuilds the
            // same string from the index, so each result can be matched back to emulator i.
            std::vector<std::string> args{"--quiet", "--clock-id", std::to_string(100 + i)};
            if (i == kMuted)
                args.push_back("--mute");
            ASSERT_TRUE(emulator->Start(args)) << "emulator " << i;
            // An old, fixed clock on every terminal lets the first test tell later whether a
            // terminal was changed: one that still shows 2001-02-03 was never set.
            ASSERT_TRUE(emulator->Command("clock set 2001-02-03 04:05:06", "clock 2001-02-03"));
            // Each entry carries a trailing comment after spaces, which the file reader must
            // strip; the terminal part is exactly what terminalOf gives, so it matches name(i).
            file += terminalOf(*emulator, 100 + i) + QStringLiteral("   # bench %1\n").arg(i);
            emulators_.push_back(std::move(emulator));
        }
        // The file sits in dir_, which is removed with the fixture.
        terminalsFile_ = dir_.filePath(QStringLiteral("fleet.txt"));
        QFile out(terminalsFile_);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // QFile closes when SetUp returns, so the file is complete before any test runs the
        // program.
        out.write(file.toUtf8());
    }

    // emulators_ is indexed by size_t; i runs from 0 to kFleet-1.
    QString name(int i) const { return terminalOf(*emulators_[static_cast<std::size_t>(i)], 100 + i); }

    // Options come before the command words, so the same fleet arguments prefix every command a
    // test builds.
    QStringList fleetArgs(const QStringList &command) const
    {
        // The silent terminal's timeout delays no other terminal, so it
        // can be generous for busy machines.
        return QStringList{QStringLiteral("--terminals"), terminalsFile_, QStringLiteral("--timeout"),
                           QStringLiteral("5000")} +
               command;
    }

    QTemporaryDir dir_;
    QString terminalsFile_;
    std::vector<std::unique_ptr<EmulatorProcess>> emulators_;
};

TEST_F(CliFleetTest, ClockSetReachesEveryAnsweringTerminalAndReportsTheSilentOne)
{
    // Taken before the run: localNowAsShown gives the PC's local wall time tagged as UTC, the same
    // form that clockValue gives a terminal's reading, so secsTo compares the two without any zone
    // shift.
    const QDateTime before = localNowAsShown();
    const CliRun set = runCli(fleetArgs({QStringLiteral("clock"), QStringLiteral("set"), QStringLiteral("now")}));
    // Exit code 1 means the run went through but at least one terminal failed; here only the muted
    // one does.
    EXPECT_EQ(set.exitCode, 1) << set.err.toStdString();
    // One result line per terminal, the failed one included.
    ASSERT_EQ(set.lines().size(), kFleet) << set.out.toStdString();
    int ok = 0;
    for (const QString &line : set.lines()) {
        // The trailing space keeps one name from matching a longer name that begins with it.
        if (line.startsWith(name(kMuted) + QLatin1Char(' '))) {
            EXPECT_TRUE(line.contains(QStringLiteral("failed"))) << line.toStdString();
            EXPECT_TRUE(line.contains(QStringLiteral("timeout"))) << line.toStdString();
        } else {
            // Counts the answering terminals that reported success; any other text on such a line
            // leaves ok short of kFleet - 1.
            ok += line.contains(QStringLiteral("  ok  clock set to ")) ? 1 : 0;
        }
    }
    EXPECT_EQ(ok, kFleet - 1) << set.out.toStdString();

    // Read back: the PC's time on every terminal that answers.
    const CliRun get = runCli(fleetArgs({QStringLiteral("--json"), QStringLiteral("clock"), QStringLiteral("get")}));
    // Still 1: the muted terminal fails the read just as it failed the set.
    EXPECT_EQ(get.exitCode, 1);
    const auto clocks = jsonByTerminal(get);
    // Keyed by the "terminal" field, so the size also shows that all 20 lines named distinct
    // terminals.
    ASSERT_EQ(clocks.size(), std::size_t(kFleet)) << get.out.toStdString();
    for (int i = 0; i < kFleet; ++i) {
        const QJsonObject line = clocks.at(name(i));
        if (i == kMuted) {
            EXPECT_FALSE(line.value(QStringLiteral("ok")).toBool());
            continue;
        }
        ASSERT_TRUE(line.value(QStringLiteral("ok")).toBool()) << name(i).toStdString();
        // clockValue yields an invalid value for any reading not in the form "yyyy-MM-dd
        // HH:mm:ss", which the next assertion catches.
        const QDateTime clock = clockValue(line[QStringLiteral("result")][QStringLiteral("clock")].toString());
        ASSERT_TRUE(clock.isValid());
        EXPECT_GE(clock.secsTo(before), -5) << name(i).toStdString();
        EXPECT_LE(before.secsTo(clock), 3600) << name(i).toStdString();
    }

    // The silent terminal kept its clock.
    ASSERT_TRUE(emulators_[kMuted]->Command("unmute", "answering"));
    // With the emulator answering again, the same terminal alone and without --json: exit 0 and
    // the human result line.
    const CliRun muted = runCli({QStringLiteral("--terminal"), name(kMuted), QStringLiteral("clock"),
                              QStringLiteral("get")});
    EXPECT_EQ(muted.exitCode, 0);
    // Only the date and the first hour digit are matched, so the clock may have run on from
    // 04:05:06 while the test worked; a clock that had been set to now would show a later date.
    EXPECT_TRUE(muted.out.contains(QStringLiteral("  ok  2001-02-03 0"))) << muted.out.toStdString();
}

// --jobs 5 caps how many terminals run at once; every terminal must still get its own line.
TEST_F(CliFleetTest, JsonLinesCarryEachTerminalsOutcome)
{
    // The date and time as two words, as typed without quotes.
    const CliRun set = runCli(fleetArgs({QStringLiteral("--json"), QStringLiteral("--jobs"), QStringLiteral("5"),
                                      QStringLiteral("clock"), QStringLiteral("set"), QStringLiteral("2031-05-06"),
                                      QStringLiteral("07:08:09")}));
    // 1 again, because of the muted terminal.
    EXPECT_EQ(set.exitCode, 1);
    const auto outcomes = jsonByTerminal(set);
    ASSERT_EQ(outcomes.size(), std::size_t(kFleet)) << set.out.toStdString();
    for (int i = 0; i < kFleet; ++i) {
        const QJsonObject line = outcomes.at(name(i));
        // ok is true for every terminal but kMuted, whose line carries the timeout in "error"
        // instead of a result.
        EXPECT_EQ(line.value(QStringLiteral("ok")).toBool(), i != kMuted) << name(i).toStdString();
        if (i == kMuted)
            EXPECT_TRUE(line.value(QStringLiteral("error")).toString().contains(QStringLiteral("timeout")));
        else
            EXPECT_EQ(line[QStringLiteral("result")][QStringLiteral("clock")].toString(),
                      QStringLiteral("2031-05-06 07:08:09"));
    }

    // A second run reads the clocks back after the set.
    const CliRun get = runCli(fleetArgs({QStringLiteral("--json"), QStringLiteral("clock"), QStringLiteral("get")}));
    const auto clocks = jsonByTerminal(get);
    ASSERT_EQ(clocks.size(), std::size_t(kFleet));
    for (int i = 0; i < kFleet; ++i) {
        if (i == kMuted)
            continue;
        const QDateTime clock =
            clockValue(clocks.at(name(i))[QStringLiteral("result")][QStringLiteral("clock")].toString());
        // set.secsTo(clock) is the reading minus the value written: a reading of 07:08:12 gives 3,
        // inside 0..3600, so a clock may have run on but must not lag behind what was written.
        const QDateTime set = clockValue(QStringLiteral("2031-05-06 07:08:09"));
        EXPECT_GE(set.secsTo(clock), 0) << name(i).toStdString();
        EXPECT_LE(set.secsTo(clock), 3600) << name(i).toStdString();
    }
}

// Each argument list below is wrong in one way; the program must exit 2, print nothing to stdout
// and name the wrong argument on stderr.
TEST(CliUsageTest, UsageErrorsNameTheWrongArgumentAndTouchNoTerminal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString badFile = dir.filePath(QStringLiteral("bad.txt"));
    {
        QFile f(badFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("127.0.0.1:4001:24\n127.0.0.1:4001:abc # typo\n");
    }
    const QString one = QStringLiteral("127.0.0.1:4001:24");
    // The cases: an unknown command, an unknown clock subcommand, a terminal without its ID, port
    // 99999, device number 0, COM0, month 13, February 30 given as two words, an unreadable date,
    // setting device number 0, zero jobs, a missing terminals file, the bad file above, and no
    // terminal at all.
    const struct {
        QStringList args;
        QString named;
    } cases[] = {
        {{QStringLiteral("frobnicate")}, QStringLiteral("frobnicate")},
        {{QStringLiteral("--terminal"), one, QStringLiteral("clock"), QStringLiteral("stop")}, QStringLiteral("stop")},
        {{QStringLiteral("--terminal"), QStringLiteral("127.0.0.1:4001"), QStringLiteral("clock"),
          QStringLiteral("get")},
         QStringLiteral("--terminal '127.0.0.1:4001'")},
        {{QStringLiteral("--terminal"), QStringLiteral("127.0.0.1:99999:1"), QStringLiteral("info")},
         QStringLiteral("99999")},
        {{QStringLiteral("--terminal"), QStringLiteral("127.0.0.1:4001:0"), QStringLiteral("info")},
         QStringLiteral("device number '0'")},
        {{QStringLiteral("--serial"), QStringLiteral("COM0:9600:1"), QStringLiteral("info")}, QStringLiteral("COM0")},
        {{QStringLiteral("--terminal"), one, QStringLiteral("clock"), QStringLiteral("set"),
          QStringLiteral("2026-13-01 00:00:00")},
         QStringLiteral("2026-13-01 00:00:00")},
        {{QStringLiteral("--terminal"), one, QStringLiteral("clock"), QStringLiteral("set"), QStringLiteral("2026-02-30"),
          QStringLiteral("10:00:00")},
         QStringLiteral("2026-02-30 10:00:00")},
        {{QStringLiteral("--terminal"), one, QStringLiteral("clock"), QStringLiteral("set"), QStringLiteral("tomorrow")},
         QStringLiteral("tomorrow")},
        {{QStringLiteral("--terminal"), one, QStringLiteral("device-number"), QStringLiteral("set"), QStringLiteral("0")},
         QStringLiteral("N: Value 0")},
        {{QStringLiteral("--terminal"), one, QStringLiteral("--jobs"), QStringLiteral("0"), QStringLiteral("info")},
         QStringLiteral("--jobs")},
        {{QStringLiteral("--terminals"), dir.filePath(QStringLiteral("missing.txt")), QStringLiteral("info")},
         QStringLiteral("missing.txt")},
        {{QStringLiteral("--terminals"), badFile, QStringLiteral("info")}, QStringLiteral("line 2")},
        {{QStringLiteral("clock"), QStringLiteral("get")}, QStringLiteral("no terminal given")},
    };
    for (const auto &c : cases) {
        // Tags every failure with its arguments, since all cases share the loop body.
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = runCli(c.args);
        // Exit code 2 marks a usage error, apart from 1 for a terminal that failed.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
        // Empty stdout shows that no terminal line was printed, so the error was found before any
        // terminal was tried.
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

TEST(CliOneTerminalTest, InfoAndDeviceNumberOnOneTerminal)
{
    EmulatorProcess emulator;
    // Every info field is given a known value so that each JSON field below can be checked
    // exactly.
    ASSERT_TRUE(emulator.Start({"--quiet", "--clock-id", "31", "--model", "T12", "--firmware", "4.25",
                                "--reader-type", "3", "--phone-pay", "0", "--card-format", "2"}));
    // The terminal named through the environment, as a script on a bench would.
    QProcessEnvironment env = cliEnvironment();
    // cliEnvironment removes TALLYDESK_TERMINAL, so this insert is the only terminal the program
    // sees.
    env.insert(QStringLiteral("TALLYDESK_TERMINAL"), terminalOf(emulator, 31));

    // --json after the command word, where the fleet tests put options before it, shows options
    // are taken in either position.
    const CliRun info = runCli({QStringLiteral("info"), QStringLiteral("--json")}, env);
    EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
    const auto lines = jsonByTerminal(info);
    ASSERT_EQ(lines.size(), 1u);
    const QJsonObject result = lines.begin()->second[QStringLiteral("result")].toObject();
    // The designation T12 given to the emulator comes back as model 12, beside the designation
    // text itself.
    EXPECT_EQ(result[QStringLiteral("model")].toInt(), 12);
    EXPECT_EQ(result[QStringLiteral("designation")].toString(), QStringLiteral("T12"));
    EXPECT_EQ(result[QStringLiteral("firmware")].toString(), QStringLiteral("4.25"));
    EXPECT_EQ(result[QStringLiteral("readerType")].toInt(), 3);
    // A default of true makes a missing phonePay key fail the check instead of passing as false.
    EXPECT_EQ(result[QStringLiteral("phonePay")].toBool(true), false);
    EXPECT_EQ(result[QStringLiteral("cardFormat")].toInt(), 2);

    const CliRun human = runCli({QStringLiteral("info")}, env);
    EXPECT_EQ(human.exitCode, 0);
    // The human form of the same result.
    EXPECT_TRUE(human.out.contains(QStringLiteral("model 12 (T12), firmware 4.25"))) << human.out.toStdString();

    const CliRun set = runCli({QStringLiteral("device-number"), QStringLiteral("set"), QStringLiteral("77")}, env);
    EXPECT_EQ(set.exitCode, 0) << set.out.toStdString() << set.err.toStdString();
    // Output() accumulates; noting its size here makes the wait look only at what "status" prints
    // next.
    const std::size_t mark = emulator.Output().size();
    ASSERT_TRUE(emulator.Command("status"));
    EXPECT_TRUE(emulator.WaitForOutput("device 77, model T12", std::chrono::seconds(30), mark));

    // The old number no longer answers; the new one does.
    const CliRun oldNumber = runCli({QStringLiteral("--terminal"), terminalOf(emulator, 31), QStringLiteral("--timeout"),
                                  QStringLiteral("1000"), QStringLiteral("clock"), QStringLiteral("get")});
    // The one-second timeout keeps the failing call short; exit 1 because the terminal no longer
    // answers to 31.
    EXPECT_EQ(oldNumber.exitCode, 1);
    const CliRun newNumber =
        runCli({QStringLiteral("--terminal"), terminalOf(emulator, 77), QStringLiteral("clock"), QStringLiteral("get")});
    EXPECT_EQ(newNumber.exitCode, 0) << newNumber.out.toStdString();
}

TEST(CliSerialTest, TerminalsOnOneSerialLineTakeTurns)
{
    EmulatorProcess emulator;
    // --pty makes the emulator serve a pseudo-terminal, whose path ptyPath returns.
    ASSERT_TRUE(emulator.Start({"--quiet", "--pty", "--clock-id", "24"}));
    ASSERT_FALSE(emulator.ptyPath().empty());
    // The same line named twice and the same terminal over TCP, all at once:
    // the two serial ones must not share the line at the same time.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("mixed.txt"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The path begins with '/', so the file reader takes the entry as serial, at 9600 baud and
    // device number 24.
    const QString serial = QString::fromStdString(emulator.ptyPath()) + QStringLiteral(":9600:24");
    out.write((serial + QStringLiteral("\n") + serial + QStringLiteral("  # again\n") + terminalOf(emulator, 24) +
               QStringLiteral("\n"))
                  .toUtf8());
    out.close();
    // Three jobs let all three entries start together; exit 0 with three ok lines shows the two
    // serial entries took turns on the line instead of colliding.
    const CliRun run = runCli({QStringLiteral("--terminals"), file, QStringLiteral("--jobs"), QStringLiteral("3"),
                               QStringLiteral("--json"), QStringLiteral("info")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // The repeated entry is kept: three entries give three lines.
    ASSERT_EQ(run.lines().size(), 3);
    for (const QString &line : run.lines())
        EXPECT_TRUE(line.contains(QStringLiteral("\"ok\":true"))) << line.toStdString();
}

TEST(CliSearchTest, SearchListsTheTerminalsOfThisMachineAsATerminalsFile)
{
    QTemporaryDir lanDir;
    ASSERT_TRUE(lanDir.isValid());
    // The emulators announce themselves where this test's search looks.
    ::setenv("TARNWICK_LAN_DIR", lanDir.path().toLocal8Bit().constData(), 1);
    // Both emulators start after TARNWICK_LAN_DIR is set, so they inherit it.
    EmulatorProcess first, second;
    ASSERT_TRUE(first.Start({"--quiet", "--clock-id", "5", "--model", "T03"}));
    ASSERT_TRUE(second.Start({"--quiet", "--clock-id", "6"}));

    // The search ends as soon as every announced terminal answered.
    QProcessEnvironment env = cliEnvironment();
    // cliEnvironment copies the environment at the moment it is called, so the program also gets
    // TARNWICK_LAN_DIR; 20 s leaves room on a busy machine.
    env.insert(QStringLiteral("TARNWICK_SEARCH_MS"), QStringLiteral("20000"));
    const CliRun search = runCli({QStringLiteral("search")}, env);
    ::unsetenv("TARNWICK_LAN_DIR");
    EXPECT_EQ(search.exitCode, 0) << search.err.toStdString();
    const QStringList lines = search.lines();
    ASSERT_EQ(lines.size(), 2) << search.out.toStdString();
    // Each line is the terminal as HOST:PORT:ID followed by a '#' comment with the model, which is
    // what lets the output be read back as a terminals file.
    EXPECT_TRUE(search.out.contains(terminalOf(first, 5) + QStringLiteral("  # model 3 (T03)")));
    EXPECT_TRUE(search.out.contains(terminalOf(second, 6) + QStringLiteral("  # model 6 (T06)")));

    // Its output is a terminals file.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("found.txt"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(search.out.toUtf8());
    out.close();
    // Two info lines show that both found terminals parse and answer.
    const CliRun info = runCli({QStringLiteral("--terminals"), file, QStringLiteral("info")});
    EXPECT_EQ(info.exitCode, 0) << info.out.toStdString();
    EXPECT_EQ(info.lines().size(), 2);
}

TEST(CliInterruptTest, CtrlCReportsTheRunningTerminalAndLeavesTheRestNotRun)
{
    // Four silent terminals one after the other: each costs its timeout.
    std::vector<std::unique_ptr<EmulatorProcess>> emulators;
    // --jobs 1 makes the four terminals run one after another, and the 3 s timeout makes each take
    // long enough to interrupt.
    QStringList args{QStringLiteral("--jobs"), QStringLiteral("1"), QStringLiteral("--timeout"),
                     QStringLiteral("3000"), QStringLiteral("--json")};
    for (int i = 0; i < 4; ++i) {
        emulators.push_back(std::make_unique<EmulatorProcess>());
        // All four use device number 9; their distinct ports keep their names apart.
        ASSERT_TRUE(emulators.back()->Start({"--quiet", "--mute", "--clock-id", "9"}));
        args << QStringLiteral("--terminal") << terminalOf(*emulators.back(), 9);
    }
    args << QStringLiteral("clock") << QStringLiteral("set") << QStringLiteral("now");

    QProcess process;
    ASSERT_TRUE(startCli(process, args));
    // The first terminal's line shows the handler is in place; a moment
    // later the second terminal is under way (its call waits 3 s).
    ASSERT_TRUE(process.waitForReadyRead(kRunLimitMs));
    QThread::msleep(300);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const CliRun run = finishCli(process);
    // An interrupted run exits 1, as a run with a failed terminal does.
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = jsonByTerminal(run);
    // Every terminal still gets a line, the unstarted ones included.
    EXPECT_EQ(lines.size(), 4u) << run.out.toStdString();
    int notRun = 0;
    for (const auto &[terminal, line] : lines) {
        // None can succeed: the terminals that ran are muted and the rest never ran.
        EXPECT_FALSE(line.value(QStringLiteral("ok")).toBool());
        notRun += line.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("not run")) ? 1 : 0;
    }
    // The terminal under way is named, and so are those never started. On a
    // machine slow enough that the second had not started yet, none was
    // under way and three were never started.
    EXPECT_TRUE(run.err.contains(QStringLiteral("not run: 127.0.0.1:"))) << run.err.toStdString();
    if (run.err.contains(QStringLiteral("as its line says): none")))
        EXPECT_EQ(notRun, 3) << run.out.toStdString();
    else
        EXPECT_TRUE(run.err.contains(QStringLiteral("as its line says): 127.0.0.1:"))) << run.err.toStdString();
    // Whichever branch held, at least one terminal was never started.
    EXPECT_GE(notRun, 1);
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
