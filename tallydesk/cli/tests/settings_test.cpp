// tallydesk-cli settings dump and restore against emulated terminals: a
// terminal's settings copied to another one and read back the same, files
// that are refused before anything is written, another model, --only, and
// where the dumps go.

#include "cli_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

using namespace tallydesk::cli::testing;

namespace {

// The emulator's "status" without the line of its clock and connection
// counts, which change by themselves.
std::string settingsStatus(EmulatorProcess &emulator)
{
    // The output before this call is skipped, so only the lines of this status are examined.
    const std::size_t from = emulator.Output().size();
    // The last line of the status.
    if (!emulator.Command("status", "resent="))
        return "status did not answer";
    std::string lines;
    const std::string out = emulator.Output().substr(from);
    std::size_t pos = 0;
    // Splits on '\n' and keeps a final line without a newline. rfind with position 0 only tests
    // for the "clock " prefix, and such lines are dropped.
    while (pos < out.size()) {
        const std::size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        if (line.rfind("clock ", 0) != 0)
            lines += line + '\n';
    }
    return lines;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    // EXPECT rather than ASSERT: on a bad file the failure is recorded and an empty object comes
    // back, so the caller's comparisons fail too.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    EXPECT_TRUE(document.isObject()) << path.toStdString();
    return document.object();
}

void writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    // An ASSERT in a void helper returns from the helper only, not from the test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

// A dump without the members that say where it came from.
QJsonObject settingsOf(QJsonObject dump)
{
    // The dump is a copy, so the caller's object keeps its source member.
    dump.remove(QStringLiteral("source"));
    return dump;
}

// Two emulators per test: A is given settings that differ from the defaults, B keeps them. aFile_
// is where A's dump goes.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // A: settings that differ from an emulator's start in every
        // card-side section; B starts as an emulator does.
        ASSERT_TRUE(a_.Start({"--quiet", "--clock-id", "31"}));
        // Each command is paired with the text its answer must contain, so setup fails at the
        // first setting the emulator did not take.
        const std::vector<std::pair<std::string, std::string>> commands{
            {"manager-card 12AB007F", "manager card 12AB007F"},
            {"sector 5", "basic sector 5"},
            {"enterprise 4242", "enterprise ID 4242"},
            {"nfc off 0123456789AB", "nfc sector off"},
            {"groups on 01000000000000000000000000000000000000000000000000000000000000F0", "groups on"},
            {"work-modes 7 0x1F 3 0xCF 0 5 6 0x02", "work modes"},
            {"user-password SECRETPW1", "user password"},
            {"factory-key FACTORYKEY9", "factory key"},
            {"intervals 300 1200", "intervals same 300"},
            {"slot 1 08:30 12:45 1 250 3", "time slots 1"},
            {"slot 2 17:05 19:00 2 0 0", "time slots 2"},
            {"slot-switches 1 0", "slot switches"},
        };
        for (const auto &[command, answer] : commands)
            ASSERT_TRUE(a_.Command(command, answer)) << command;
        // B starts with the defaults, so restoring A's dump changes it.
        ASSERT_TRUE(b_.Start({"--quiet", "--clock-id", "32"}));
        aFile_ = dir_.filePath(QStringLiteral("a.json"));
    }

    QString terminalA() const { return terminalOf(a_, 31); }
    QString terminalB() const { return terminalOf(b_, 32); }

    // Dumps one terminal into the file out.
    CliRun dump(const QString &terminal, const QString &out)
    {
        return runCli({QStringLiteral("--terminal"), terminal, QStringLiteral("settings"), QStringLiteral("dump"),
                       QStringLiteral("--out"), out});
    }

    // The file and any options come after restore, in the order given.
    CliRun restore(const QString &terminal, const QStringList &args)
    {
        return runCli(QStringList{QStringLiteral("--terminal"), terminal, QStringLiteral("settings"),
                                  QStringLiteral("restore")} +
                      args);
    }

    QTemporaryDir dir_;
    EmulatorProcess a_, b_;
    QString aFile_;
};

TEST_F(SettingsTest, ARestoredTerminalGivesTheSameDumpAndASecondRestoreChangesNothing)
{
    const CliRun dumpA = dump(terminalA(), aFile_);
    ASSERT_EQ(dumpA.exitCode, 0) << dumpA.out.toStdString() << dumpA.err.toStdString();
    const QJsonObject a = readJson(aFile_);
    EXPECT_EQ(a.value(QStringLiteral("format")).toInt(), 1);
    // Started without --model, the emulator reports model number 6, shown as T06.
    EXPECT_EQ(a.value(QStringLiteral("model")).toInt(), 6);
    EXPECT_EQ(a.value(QStringLiteral("designation")).toString(), QStringLiteral("T06"));
    EXPECT_EQ(a[QStringLiteral("source")][QStringLiteral("terminal")].toString(), terminalA());
    // What A was given, as the console shows it.
    EXPECT_EQ(a[QStringLiteral("cardSecurity")][QStringLiteral("managerCard")].toString(), QStringLiteral("12AB007F"));
    // "nfc off" shows in the dump as sector 255.
    EXPECT_EQ(a[QStringLiteral("cardSecurity")][QStringLiteral("nfcSector")].toInt(), 255);
    EXPECT_EQ(a[QStringLiteral("privilegeGroups")][QStringLiteral("groups")].toString(),
              QStringLiteral("01000000000000000000000000000000000000000000000000000000000000F0"));
    EXPECT_TRUE(a[QStringLiteral("swipeSwitches")][QStringLiteral("checkWhite")].toBool());
    EXPECT_FALSE(a[QStringLiteral("swipeSwitches")][QStringLiteral("checkBlack")].toBool());
    // Work modes appear as hex text padded to eight digits: 0xCF reads "0x000000CF".
    EXPECT_EQ(a[QStringLiteral("swipeSwitches")][QStringLiteral("workModes")].toArray().at(3).toString(),
              QStringLiteral("0x000000CF"));
    const QJsonArray slotRows = a[QStringLiteral("timeSlots")][QStringLiteral("slots")].toArray();
    ASSERT_EQ(slotRows.size(), 2);
    EXPECT_EQ(slotRows.at(0).toObject(),
              (QJsonObject{{QStringLiteral("begin"), QStringLiteral("08:30")},
                           {QStringLiteral("end"), QStringLiteral("12:45")},
                           {QStringLiteral("mode"), 1},
                           {QStringLiteral("fixedAmount"), 250},
                           {QStringLiteral("limitCount"), 3}}));
    // Nothing that cannot be read back.
    EXPECT_FALSE(QJsonDocument(a).toJson().contains("SECRETPW1"));
    EXPECT_FALSE(QJsonDocument(a).toJson().contains("FACTORYKEY9"));

    const std::string bBefore = settingsStatus(b_);
    // With --json, the result lists the sections written to B.
    const CliRun first = restore(terminalB(), {aFile_, QStringLiteral("--json")});
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    const QJsonObject line = jsonByTerminal(first).at(terminalB());
    QStringList sectionsOfA;
    // A's sections are its object members other than source; sorting both lists makes the
    // comparison ignore order.
    for (auto it = a.begin(); it != a.end(); ++it)
        if (it.value().isObject() && it.key() != QLatin1String("source"))
            sectionsOfA << it.key();
    QStringList written;
    for (const QJsonValue &name : line[QStringLiteral("result")][QStringLiteral("written")].toArray())
        written << name.toString();
    std::sort(sectionsOfA.begin(), sectionsOfA.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, sectionsOfA);
    // The status differs from before, so the write reached the emulator.
    EXPECT_NE(settingsStatus(b_), bBefore);

    const QString bFile = dir_.filePath(QStringLiteral("b.json"));
    ASSERT_EQ(dump(terminalB(), bFile).exitCode, 0);
    const QJsonObject b = readJson(bFile);
    EXPECT_EQ(b[QStringLiteral("source")][QStringLiteral("terminal")].toString(), terminalB());
    // Section by section first, so a failure names the section that differs; then the whole
    // document without source.
    for (const QString &section : sectionsOfA)
        EXPECT_EQ(b.value(section), a.value(section)) << section.toStdString();
    EXPECT_EQ(settingsOf(b), settingsOf(a));

    // Again: the terminal stays as it is.
    const std::string bAfter = settingsStatus(b_);
    // The same file again: the CLI still reports the sections as written, but B's status does not
    // change.
    const CliRun second = restore(terminalB(), {aFile_});
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString();
    EXPECT_TRUE(second.out.contains(QStringLiteral("  ok  wrote cardSecurity, privilegeGroups")))
        << second.out.toStdString();
    EXPECT_EQ(settingsStatus(b_), bAfter);
    ASSERT_EQ(dump(terminalB(), bFile).exitCode, 0);
    // A dump after the second restore still matches A's apart from source.
    EXPECT_EQ(settingsOf(readJson(bFile)), settingsOf(a));
}

TEST_F(SettingsTest, AFaultyFileIsRefusedWholeBeforeAnyTerminalIsWritten)
{
    ASSERT_EQ(dump(terminalA(), aFile_).exitCode, 0);
    const QJsonObject good = readJson(aFile_);
    using Edit = std::function<void(QJsonObject &)>;
    // Changes one member of a section.
    const auto member = [](const char *section, const char *name, QJsonValue value) {
        return Edit([=](QJsonObject &dump) {
            QJsonObject s = dump.value(QLatin1String(section)).toObject();
            s.insert(QLatin1String(name), value);
            dump.insert(QLatin1String(section), s);
        });
    };
    // Thirteen copies of A's first slot, to exceed the slot count a section may hold.
    QJsonArray thirteen;
    for (int i = 0; i < 13; ++i)
        thirteen.append(good[QStringLiteral("timeSlots")][QStringLiteral("slots")].toArray().at(0));
    // Each case makes one fault in a copy of A's dump and names the text the error must contain.
    const struct {
        const char *what;
        Edit edit;
        QString fault; // what the message must name
    } cases[] = {
        {"a missing section", [](QJsonObject &d) { d.remove(QStringLiteral("timeSlots")); },
         QStringLiteral("timeSlots: missing")},
        {"a value out of range", member("cardSecurity", "nfcSector", 16), QStringLiteral("cardSecurity.nfcSector: 16")},
        {"a work mode out of range", member("timeSlots", "slots", QJsonArray{QJsonObject{
                                                                   {QStringLiteral("begin"), QStringLiteral("08:00")},
                                                                   {QStringLiteral("end"), QStringLiteral("09:00")},
                                                                   {QStringLiteral("mode"), 8},
                                                                   {QStringLiteral("fixedAmount"), 0},
                                                                   {QStringLiteral("limitCount"), 0}}}),
         QStringLiteral("timeSlots.slots[0].mode: 8")},
        {"a group text of 63 hex digits",
         member("privilegeGroups", "groups", QString(63, QLatin1Char('0'))), QStringLiteral("privilegeGroups.groups")},
        {"13 time slots", member("timeSlots", "slots", thirteen), QStringLiteral("timeSlots.slots: 13 slots")},
        {"a water parameter that is not an integer", member("waterParameters", "OneLPulse", 4.5),
         QStringLiteral("waterParameters.OneLPulse")},
        {"an unknown format version", [](QJsonObject &d) { d.insert(QStringLiteral("format"), 2); },
         QStringLiteral("format: 2")},
        {"an unknown section", [](QJsonObject &d) { d.insert(QStringLiteral("lights"), QJsonObject{}); },
         QStringLiteral("lights: not a section")},
        {"a switch that is no Boolean", member("swipeSwitches", "checkWhite", 1),
         QStringLiteral("swipeSwitches.checkWhite")},
    };
    // B's status before every attempt, to show no case wrote anything.
    const std::string before = settingsStatus(b_);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject dump = good;
        c.edit(dump);
        // The good sections come first in the fixed order: a partial write
        // would show in the status.
        const QString path = dir_.filePath(QStringLiteral("bad.json"));
        // Every case overwrites the same file, so each restore reads only its own fault.
        writeJson(path, dump);
        const CliRun run = restore(terminalB(), {path});
        // Exit code 2, empty standard output, and a status equal to the one before show the file
        // was refused whole.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.fault)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("nothing was written"))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_EQ(settingsStatus(b_), before);
    }

    // Every fault at once, each named.
    QJsonObject twoFaults = good;
    member("cardSecurity", "nfcKey", QStringLiteral("12345"))(twoFaults);
    member("swipeIntervals", "sameCard", QStringLiteral("ten"))(twoFaults);
    const QString path = dir_.filePath(QStringLiteral("two.json"));
    writeJson(path, twoFaults);
    const CliRun both = restore(terminalB(), {path});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_TRUE(both.err.contains(QStringLiteral("2 fault(s)"))) << both.err.toStdString();
    EXPECT_TRUE(both.err.contains(QStringLiteral("cardSecurity.nfcKey"))) << both.err.toStdString();
    EXPECT_TRUE(both.err.contains(QStringLiteral("swipeIntervals.sameCard: not a number"))) << both.err.toStdString();

    // Not JSON, no such file, and --only naming no section: usage errors.
    const QString broken = dir_.filePath(QStringLiteral("broken.json"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The text ends after a comma, so it does not parse as JSON.
        file.write("{\"format\": 1, \"model\": 6,");
    }
    const struct {
        QStringList args;
        QString named;
    } usage[] = {
        {{broken}, QStringLiteral("not JSON")},
        {{dir_.filePath(QStringLiteral("none.json"))}, QStringLiteral("none.json")},
        {{aFile_, QStringLiteral("--only"), QStringLiteral("swipeIntervals,colours")}, QStringLiteral("--only: 'colours'")},
    };
    for (const auto &c : usage) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = restore(terminalB(), c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    // After all these attempts B is still as it started.
    EXPECT_EQ(settingsStatus(b_), before);
}

TEST_F(SettingsTest, OnlyWritesTheChosenSectionsAndSaysWhichItSkipped)
{
    ASSERT_EQ(dump(terminalA(), aFile_).exitCode, 0);
    const QString bFile = dir_.filePath(QStringLiteral("b.json"));
    ASSERT_EQ(dump(terminalB(), bFile).exitCode, 0);
    const QJsonObject a = readJson(aFile_);
    const QJsonObject bBefore = readJson(bFile);

    // --only lists timeSlots before swipeIntervals, yet the message lists them the other way.
    const CliRun run = restore(terminalB(), {aFile_, QStringLiteral("--only"), QStringLiteral("timeSlots,swipeIntervals")});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // In the fixed order, whatever the order of --only.
    EXPECT_TRUE(run.out.contains(QStringLiteral("  ok  wrote swipeIntervals, timeSlots; skipped cardSecurity (not "
                                                "chosen by --only), privilegeGroups (not chosen by --only)")))
        << run.out.toStdString();

    ASSERT_EQ(dump(terminalB(), bFile).exitCode, 0);
    const QJsonObject b = readJson(bFile);
    // Every section other than source is checked: the chosen ones now equal A's, the others still
    // equal B's before the restore.
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (!it.value().isObject() || it.key() == QLatin1String("source"))
            continue;
        const bool chosen = it.key() == QLatin1String("timeSlots") || it.key() == QLatin1String("swipeIntervals");
        EXPECT_EQ(b.value(it.key()), chosen ? a.value(it.key()) : bBefore.value(it.key())) << it.key().toStdString();
    }
}

TEST_F(SettingsTest, AnotherModelIsWrittenOnlyWithForce)
{
    ASSERT_EQ(dump(terminalA(), aFile_).exitCode, 0);
    EmulatorProcess other;
    // Same settings sections, but model T10 on clock id 33.
    ASSERT_TRUE(other.Start({"--quiet", "--clock-id", "33", "--model", "T10"}));
    const QString terminal = terminalOf(other, 33);
    const std::string before = settingsStatus(other);

    const CliRun refused = restore(terminal, {aFile_});
    // A model mismatch fails this terminal with exit code 1, not a usage error, and writes
    // nothing.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.contains(terminal + QStringLiteral("  failed  warning: the terminal is model T10, the "
                                                                "file is from model T06: nothing written")))
        << refused.out.toStdString();
    EXPECT_EQ(settingsStatus(other), before);

    // With --force the write goes ahead, and the result still carries the mismatch warning.
    const CliRun forced = restore(terminal, {aFile_, QStringLiteral("--force"), QStringLiteral("--json")});
    EXPECT_EQ(forced.exitCode, 0) << forced.out.toStdString();
    const QJsonObject result = jsonByTerminal(forced).at(terminal)[QStringLiteral("result")].toObject();
    EXPECT_TRUE(result.value(QStringLiteral("warning")).toString().contains(QStringLiteral("model T10")));
    EXPECT_TRUE(result.value(QStringLiteral("written")).toArray().contains(QStringLiteral("cardSecurity")));
    EXPECT_NE(settingsStatus(other), before);

    const QString otherFile = dir_.filePath(QStringLiteral("other.json"));
    ASSERT_EQ(dump(terminal, otherFile).exitCode, 0);
    const QJsonObject a = readJson(aFile_);
    const QJsonObject written = readJson(otherFile);
    // The dump reports the terminal's own model, 10, not the file's 6.
    EXPECT_EQ(written.value(QStringLiteral("model")).toInt(), 10);
    // These five sections now hold A's values on the T10.
    for (const QString &section : {QStringLiteral("cardSecurity"), QStringLiteral("privilegeGroups"),
                                   QStringLiteral("swipeSwitches"), QStringLiteral("swipeIntervals"),
                                   QStringLiteral("timeSlots")})
        EXPECT_EQ(written.value(section), a.value(section)) << section.toStdString();
}

TEST_F(SettingsTest, TheDumpGoesToStandardOutputForOneTerminalAndToAFileEachForSeveral)
{
    ASSERT_EQ(dump(terminalA(), aFile_).exitCode, 0);

    // Standard output holds the document alone; the result line goes to
    // standard error.
    const CliRun out = runCli({QStringLiteral("--terminal"), terminalA(), QStringLiteral("settings"),
                               QStringLiteral("dump")});
    // No --out, so the JSON document goes to standard output and the result line to standard
    // error.
    ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
    const QJsonDocument document = QJsonDocument::fromJson(out.out.toUtf8());
    ASSERT_TRUE(document.isObject()) << out.out.toStdString();
    EXPECT_EQ(settingsOf(document.object()), settingsOf(readJson(aFile_)));
    EXPECT_TRUE(out.err.contains(terminalA() + QStringLiteral("  ok  model T06"))) << out.err.toStdString();

    // Two terminals and one destination: refused before either is read.
    const QStringList two{QStringLiteral("--terminal"), terminalA(), QStringLiteral("--terminal"), terminalB(),
                          QStringLiteral("settings"), QStringLiteral("dump")};
    // Two terminals, with no --out or with a single fixed file, are refused with exit code 2,
    // naming --out and the {terminal} placeholder.
    for (const QStringList &args : {two, two + QStringList{QStringLiteral("--out"), aFile_}}) {
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(QStringLiteral("--out"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("{terminal}"))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }

    // {terminal}: a file each, named after the terminal.
    const CliRun each = runCli(two + QStringList{QStringLiteral("--out"), dir_.filePath(QStringLiteral("{terminal}.json"))});
    ASSERT_EQ(each.exitCode, 0) << each.out.toStdString() << each.err.toStdString();
    for (const QString &terminal : {terminalA(), terminalB()}) {
        // The file name is the terminal address with each ':' turned into '_'.
        const QString path = dir_.filePath(QString(terminal).replace(QLatin1Char(':'), QLatin1Char('_')) +
                                           QStringLiteral(".json"));
        EXPECT_EQ(readJson(path)[QStringLiteral("source")][QStringLiteral("terminal")].toString(), terminal);
    }
    // A's file from this run matches the first dump apart from source.
    EXPECT_EQ(settingsOf(readJson(dir_.filePath(QString(terminalA()).replace(QLatin1Char(':'), QLatin1Char('_')) +
                                                QStringLiteral(".json")))),
              settingsOf(readJson(aFile_)));
}

// A restore under way on a terminal that answers each call late, started
// in the background; returns once the terminal took the privilege groups, so
// that card security was written before and the time slots were not yet.
class SlowRestore {
public:
    // The emulator must not run quiet: the wait looks for the request name it prints.
    SlowRestore(EmulatorProcess &terminal, const QString &name, const QString &file)
    {
        // At 400 ms per call the restore is still in progress when the wait below ends.
        EXPECT_TRUE(terminal.Command("delay 400", "delay 400 ms"));
        // Only output after this point counts, so earlier requests cannot satisfy the wait.
        from_ = terminal.Output().size();
        EXPECT_TRUE(startCli(process_, {QStringLiteral("--timeout"), QStringLiteral("2000"), QStringLiteral("--terminal"),
                                        name, QStringLiteral("settings"), QStringLiteral("restore"), file}));
        // EXPECT, since a constructor cannot use ASSERT; the wait is bounded by kRunLimitMs.
        EXPECT_TRUE(terminal.WaitForOutput("set-groups", std::chrono::milliseconds(kRunLimitMs), from_));
    }

    qint64 pid() const { return process_.processId(); }

    // Waits for the CLI to end and gathers its exit code and output.
    CliRun finish() { return finishCli(process_); }

private:
    QProcess process_;
    std::size_t from_ = 0;
};

TEST_F(SettingsTest, AWriteThatFailsStopsTheTerminalAndSaysWhatWasWrittenBeforeIt)
{
    ASSERT_EQ(dump(terminalA(), aFile_).exitCode, 0);
    EmulatorProcess slow; // not quiet: it prints each request it takes
    ASSERT_TRUE(slow.Start({"--clock-id", "34"}));
    SlowRestore restore(slow, terminalOf(slow, 34), aFile_);
    // Once muted, the emulator stops answering, so the next write runs into the 2000 ms timeout.
    ASSERT_TRUE(slow.Command("mute", "muted"));
    const CliRun run = restore.finish();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("  failed  writing "))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("timeout"))) << run.out.toStdString();
    // cardSecurity completed before the failing write, and timeSlots appears after "not written:".
    EXPECT_TRUE(run.out.contains(QStringLiteral("written before it: cardSecurity"))) << run.out.toStdString();
    const qsizetype notWritten = run.out.indexOf(QStringLiteral("not written: "));
    ASSERT_GE(notWritten, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.mid(notWritten).contains(QStringLiteral("timeSlots"))) << run.out.toStdString();
    // Unmuted, so the status below gets an answer.
    ASSERT_TRUE(slow.Command("unmute", "answering"));
    // The time slots are still at 0, so nothing after the failed write reached the terminal.
    EXPECT_NE(settingsStatus(slow).find("time slots 0,"), std::string::npos);
}

TEST_F(SettingsTest, CtrlCStopsARestoreBetweenSectionsAndSaysWhichWereWritten)
{
    ASSERT_EQ(dump(terminalA(), aFile_).exitCode, 0);
    EmulatorProcess slow;
    ASSERT_TRUE(slow.Start({"--clock-id", "35"}));
    SlowRestore restore(slow, terminalOf(slow, 35), aFile_);
    ::kill(static_cast<pid_t>(restore.pid()), SIGINT);
    const CliRun run = restore.finish();
    EXPECT_EQ(run.exitCode, 1);
    // The privilege groups count as written, so the call under way ends before the restore stops.
    EXPECT_TRUE(run.out.contains(QStringLiteral("  failed  interrupted after writing cardSecurity, privilegeGroups")))
        << run.out.toStdString();
    const qsizetype notWritten = run.out.indexOf(QStringLiteral("not written: "));
    ASSERT_GE(notWritten, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.mid(notWritten).contains(QStringLiteral("timeSlots"))) << run.out.toStdString();
    // With the delay cleared, the status check answers at once.
    ASSERT_TRUE(slow.Command("delay 0", "delay 0 ms"));
    // Time slots are still 0, so the restore stopped before writing them.
    EXPECT_NE(settingsStatus(slow).find("time slots 0,"), std::string::npos);
}

} // namespace

// Runs every test in this file under one QCoreApplication.
int main(int argc, char **argv)
{
    // QProcess wants an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
