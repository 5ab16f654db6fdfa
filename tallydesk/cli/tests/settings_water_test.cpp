// tallydesk-cli settings dump and restore of the water-control card, trade
// and parameter block, the online-trade settings and the upload address,
// against emulated terminals: a dump holds what the terminal was given, a
// restore writes it to another terminal, and a file with a bad value in one
// of these sections is refused before anything is written.

#include "cli_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

using namespace tallydesk::cli::testing;

namespace {

// The five sections this test covers: joined for the restore's --only option, and iterated to
// compare a second dump with the file that was restored.
const QStringList kSections{QStringLiteral("waterCard"), QStringLiteral("waterTrade"),
                            QStringLiteral("waterParameters"), QStringLiteral("tradeSettings"),
                            QStringLiteral("uploadAddress")};

QString onlyTheseSections()
{
    // Gives "waterCard,waterTrade,waterParameters,tradeSettings,uploadAddress", so a restore
    // writes only these sections even though the file holds a whole dump.
    return kSections.join(QLatin1Char(','));
}

// The sections of a dump: beside "format" and the model, or under
// "sections" when the file keeps them apart.
QJsonObject sectionsOf(const QJsonObject &dump)
{
    // Returns a copy: edits made to it reach a file only after withSections puts them back.
    return dump.contains(QStringLiteral("sections")) ? dump.value(QStringLiteral("sections")).toObject() : dump;
}

// Puts edited sections back in the layout the dump used: the whole "sections" object is replaced
// when present, otherwise each key is overwritten at the top level and keys such as "format" stay.
// The dump is taken by value, so the caller's copy is left as it was.
QJsonObject withSections(QJsonObject dump, const QJsonObject &sections)
{
    if (dump.contains(QStringLiteral("sections"))) {
        dump.insert(QStringLiteral("sections"), sections);
        return dump;
    }
    for (auto it = sections.begin(); it != sections.end(); ++it)
        dump.insert(it.key(), it.value());
    return dump;
}

QJsonObject readJsonFile(const QString &path)
{
    QFile file(path);
    // An unreadable file is a non-fatal failure that yields an empty object, so a later comparison
    // fails instead of the test stopping here.
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A parse error is reported but not fatal; document.object() then gives an empty object.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path.toStdString();
    return document.object();
}

void writeJsonFile(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    // ASSERT_TRUE in a void helper returns only from this helper, not from the test. Truncate
    // keeps a shorter file from ending in the tail of a longer one written to the same path
    // before.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
}

// The emulator's status lines of the settings these sections cover: the
// water-control lines, the work model line and the upload line.
std::string settingLines(EmulatorProcess &emulator)
{
    // The output length before the command, so only the status reply is scanned and not lines
    // printed earlier.
    const std::size_t mark = emulator.Output().size();
    if (!emulator.Command("status", "resent=")) {
        ADD_FAILURE() << "no status from the emulator";
        return {};
    }
    const std::string out = emulator.Output().substr(mark);
    std::string lines;
    std::size_t at = 0;
    // Splits the reply at newlines; a last line without one runs to the end of the output.
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        // rfind(start, 0) == 0 is a prefix test. "upload " keeps its space, so a line must begin
        // with that word followed by a space to count.
        for (const char *start : {"water sector", "water params", "work model", "upload "})
            if (line.rfind(start, 0) == 0)
                lines += line + "\n";
        // Steps past the newline; when end is out.size(), at becomes larger than the size and the
        // loop stops.
        at = end + 1;
    }
    return lines;
}

// Two emulators, clock ids 41 and 42. The source gets non-default values in SetUp, and the target
// keeps its own, so a restore to the target shows up as a change.
class SettingsWaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every file path comes from dir_, so the tests stop here when no temporary directory
        // could be made.
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(source_.Start({"--quiet", "--clock-id", "41"}));
        ASSERT_TRUE(target_.Start({"--quiet", "--clock-id", "42"}));
        // The source terminal holds values other than the defaults in every
        // section, including the widest ones each member can carry.
        ASSERT_TRUE(source_.Command("water-sector 3 2 A1B2C3D4E5F6", "water sector 3"));
        ASSERT_TRUE(source_.Command("water-trade 1 4", "water trade mode 1"));
        ASSERT_TRUE(source_.Command("water-param FixModelTimeBasic 65535 ByCountBasic 70000 DayConsumeMaxCount 200 "
                                    "SigleConsumeMax 2147483647 Auth3FlowRate 150 Auth8TimeRate 65535 FlowRate 0 "
                                    "Reserve 5",
                                    "water params"));
        ASSERT_TRUE(source_.Command("work-model 77", "work model 77"));
        ASSERT_TRUE(source_.Command("card-read-type 1", "card read type 1"));
    }

    // A file inside the test's temporary directory, removed with it.
    QString path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // Dumps the terminal into `file`; the dump as read back.
    QJsonObject dump(const EmulatorProcess &emulator, int id, const QString &file)
    {
        // id must be the --clock-id the emulator was started with: 41 for source_, 42 for target_.
        const CliRun run = runCli({QStringLiteral("--terminal"), terminalOf(emulator, id), QStringLiteral("settings"),
                                   QStringLiteral("dump"), QStringLiteral("--out"), file});
        // A failed dump is non-fatal; the file is still read, and its assertions then fail on the
        // empty object.
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        return readJsonFile(file);
    }

    CliRun restoreToTarget(const QString &file)
    {
        // Always writes to the target with --only the five sections, so the source is never
        // written.
        return runCli({QStringLiteral("--terminal"), terminalOf(target_, 42), QStringLiteral("settings"),
                       QStringLiteral("restore"), file, QStringLiteral("--only"), onlyTheseSections()});
    }

    QTemporaryDir dir_;
    EmulatorProcess source_;
    EmulatorProcess target_;
};

TEST_F(SettingsWaterTest, DumpHoldsWhatTheTerminalWasGiven)
{
    const QJsonObject sections = sectionsOf(dump(source_, 41, path("a.json")));

    EXPECT_EQ(sections[QStringLiteral("waterCard")].toObject(),
              (QJsonObject{{QStringLiteral("sector"), 3},
                           {QStringLiteral("keyType"), 2},
                           {QStringLiteral("key"), QStringLiteral("A1B2C3D4E5F6")}}));
    EXPECT_EQ(sections[QStringLiteral("waterTrade")].toObject(),
              (QJsonObject{{QStringLiteral("mode"), 1}, {QStringLiteral("method"), 4}}));
    EXPECT_EQ(sections[QStringLiteral("tradeSettings")].toObject(),
              (QJsonObject{{QStringLiteral("workModel"), 77},
                           {QStringLiteral("tradeMode"), 0},
                           {QStringLiteral("cardReadType"), 1}}));
    EXPECT_EQ(sections[QStringLiteral("uploadAddress")].toObject(),
              (QJsonObject{{QStringLiteral("ip"), QStringLiteral("127.0.0.1")}, {QStringLiteral("port"), 8001}}));

    // Every member of the parameter text, rates as hundredths of a yuan,
    // values beyond the console's boxes as the terminal holds them.
    const QJsonObject parameters = sections[QStringLiteral("waterParameters")].toObject();
    // All 33 members must be present, but only the nine below are checked by value. OneLPulse 450
    // is also not set in SetUp.
    EXPECT_EQ(parameters.size(), 33);
    const std::vector<std::pair<const char *, qint64>> expected{
        {"FixModelTimeBasic", 65535}, {"ByCountBasic", 70000}, {"DayConsumeMaxCount", 200},
        {"SigleConsumeMax", 2147483647}, {"Auth3FlowRate", 150}, {"Auth8TimeRate", 65535},
        {"FlowRate", 0},           {"OneLPulse", 450},          {"Reserve", 5}};
    for (const auto &[key, value] : expected) {
        const QJsonValue member = parameters.value(QString::fromLatin1(key));
        // isDouble rules out a number given as text, and toInteger(-1) yields -1 for a fraction,
        // so 1.5 would fail both.
        EXPECT_TRUE(member.isDouble()) << key;
        EXPECT_EQ(member.toInteger(-1), value) << key;
    }
}

TEST_F(SettingsWaterTest, RestoreWritesEverySectionToAnotherTerminal)
{
    QJsonObject file = dump(source_, 41, path("a.json"));
    // The upload address as well, on loopback.
    QJsonObject sections = sectionsOf(file);
    // Port 9123 differs from the dumped 8001, so the restore must change the target's upload line.
    sections.insert(QStringLiteral("uploadAddress"),
                    QJsonObject{{QStringLiteral("ip"), QStringLiteral("127.0.0.1")}, {QStringLiteral("port"), 9123}});
    file = withSections(file, sections);
    writeJsonFile(path("restore.json"), file);

    // Taken before the restore, so after != before shows that something was written.
    const std::string before = settingLines(target_);
    const CliRun restore = restoreToTarget(path("restore.json"));
    ASSERT_EQ(restore.exitCode, 0) << restore.out.toStdString() << restore.err.toStdString();

    const std::string after = settingLines(target_);
    EXPECT_NE(after, before);
    // The water-card and water-trade settings appear on one status line, in this form.
    EXPECT_NE(after.find("water sector 3 key type 2 key \"A1B2C3D4E5F6\", water trade mode 1 method 4"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("\"ByCountBasic\":70000,"), std::string::npos) << after;
    EXPECT_NE(after.find("\"SigleConsumeMax\":2147483647,"), std::string::npos) << after;
    EXPECT_NE(after.find("\"Auth3FlowRate\":150,"), std::string::npos) << after;
    EXPECT_NE(after.find("\"Reserve\":5}"), std::string::npos) << after;
    EXPECT_NE(after.find("work model 77, trade mode 0 (normal), card read type 1"), std::string::npos) << after;
    EXPECT_NE(after.find("to 127.0.0.1:9123 "), std::string::npos) << after;

    // A second dump gives back what was restored.
    const QJsonObject again = sectionsOf(dump(target_, 42, path("b.json")));
    // Compares all five sections with what was written, including the changed port 9123.
    for (const QString &section : kSections)
        EXPECT_EQ(again[section].toObject(), sections[section].toObject()) << section.toStdString();

    // Restoring the same file again changes nothing.
    const CliRun rerun = restoreToTarget(path("restore.json"));
    EXPECT_EQ(rerun.exitCode, 0) << rerun.out.toStdString() << rerun.err.toStdString();
    EXPECT_EQ(settingLines(target_), after);
}

// Each case spoils one member of a good file; the restore must refuse the
// file, name the member, and leave the terminal as it was.
struct BadValue {
    const char *label;
    const char *section;
    // The refusal message must contain this name followed by ": ".
    const char *member;
    // Edits the copied section in place before it is put back into the file.
    std::function<void(QJsonObject &)> spoil;
};

TEST_F(SettingsWaterTest, BadSectionValuesAreRefusedBeforeAnythingIsWritten)
{
    const QJsonObject good = dump(source_, 41, path("a.json"));
    // The closures copy the member pointer and the value, so they outlive this lambda. The
    // pointers come from string literals and stay valid.
    auto set = [](const char *member, QJsonValue value) {
        return [member, value](QJsonObject &section) { section.insert(QString::fromLatin1(member), value); };
    };
    auto drop = [](const char *member) {
        return [member](QJsonObject &section) { section.remove(QString::fromLatin1(member)); };
    };
    // Each bound is one past the limit: 256 for 8 bits, 65536 for 16 bits, 2147483648 for a signed
    // 32-bit value. SingleConsumeMax sits beside the SigleConsumeMax already held, so the
    // parameter set gains a member that is not one of the 33.
    const std::vector<BadValue> cases{
        {"a water parameter that is not an integer", "waterParameters", "OneLPulse", set("OneLPulse", 1.5)},
        {"a rate in yuan instead of hundredths", "waterParameters", "FlowRate", set("FlowRate", 0.01)},
        {"an 8-bit parameter beyond 255", "waterParameters", "DayConsumeMaxCount", set("DayConsumeMaxCount", 256)},
        {"a rate beyond 16 bits", "waterParameters", "Auth1TimeRate", set("Auth1TimeRate", 65536)},
        {"a negative parameter", "waterParameters", "ByCountMaxTime", set("ByCountMaxTime", -1)},
        {"an option bit that does not exist", "waterParameters", "Reserve", set("Reserve", 8)},
        {"a parameter given as text", "waterParameters", "TimeRate", set("TimeRate", QStringLiteral("1"))},
        {"a missing parameter", "waterParameters", "TimeSpan", drop("TimeSpan")},
        {"an unknown parameter", "waterParameters", "SingleConsumeMax", set("SingleConsumeMax", 1)},
        {"a key type with no item", "waterCard", "keyType", set("keyType", 3)},
        {"a key longer than the box takes", "waterCard", "key", set("key", QStringLiteral("A1B2C3D4E5F60"))},
        {"a sector given as text", "waterCard", "sector", set("sector", QStringLiteral("3"))},
        {"a trade method with no item", "waterTrade", "method", set("method", 5)},
        {"a missing trade mode", "waterTrade", "mode", drop("mode")},
        {"an online-trade mode with no item", "tradeSettings", "tradeMode", set("tradeMode", 3)},
        {"a card-read type with no item", "tradeSettings", "cardReadType", set("cardReadType", 2)},
        {"a work model beyond 32 bits", "tradeSettings", "workModel", set("workModel", 2147483648.0)},
        {"an address that is not an IPv4 address", "uploadAddress", "ip", set("ip", QStringLiteral("127.0.0.256"))},
        {"an address given as a number", "uploadAddress", "ip", set("ip", 2130706433)},
        {"port 0", "uploadAddress", "port", set("port", 0)},
        {"a port beyond 65535", "uploadAddress", "port", set("port", 65536)},
    };

    // Taken once: every case must leave the target exactly like this, so a partial write in one
    // case would also fail the cases after it.
    const std::string before = settingLines(target_);
    // An empty capture would make the comparison below pass without showing anything.
    ASSERT_FALSE(before.empty());
    for (const BadValue &c : cases) {
        SCOPED_TRACE(c.label);
        // Starts from the good dump each time, so each file spoils only one member.
        QJsonObject sections = sectionsOf(good);
        QJsonObject section = sections[QString::fromLatin1(c.section)].toObject();
        c.spoil(section);
        sections.insert(QString::fromLatin1(c.section), section);
        // The same path is overwritten for every case.
        writeJsonFile(path("bad.json"), withSections(good, sections));

        const CliRun restore = restoreToTarget(path("bad.json"));
        EXPECT_NE(restore.exitCode, 0) << restore.out.toStdString();
        // The member may be named on either standard output or standard error.
        const QString said = restore.out + restore.err;
        EXPECT_TRUE(said.contains(QString::fromLatin1(c.member) + QStringLiteral(": "))) << said.toStdString();
        EXPECT_EQ(settingLines(target_), before);
    }
}

TEST_F(SettingsWaterTest, ADumpFailsOnAParameterTextThatIsNotTakenWhole)
{
    // The terminal answers with a fraction where an integer belongs: the
    // dump says so rather than keeping a value the terminal never held.
    ASSERT_TRUE(source_.Command("water-raw text {\"FixModelTimeBasic\":1.5}", "water raw reply set"));
    const CliRun run = runCli({QStringLiteral("--terminal"), terminalOf(source_, 41), QStringLiteral("settings"),
                               QStringLiteral("dump"), QStringLiteral("--out"), path("raw.json")});
    // Exactly 1, not just any failure code. The message must name GetWaterDevParam.
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE((run.out + run.err).contains(QStringLiteral("GetWaterDevParam"))) << run.out.toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    // The Qt application object lives for the whole test run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
