// settings dump / settings restore: a terminal's settings as one JSON
// document, one object per section (settings_sections.h), and back.
//
// A dump holds "format", "model", "designation", "source" (where and when it
// was read: left out when two dumps are compared) and the sections that the
// model has. A restore checks the whole file before any terminal is touched
// and writes nothing when any of it is wrong; each terminal then gets the
// chosen sections in the fixed order of the sections' list.

#include "commands.h"
#include "settings_sections.h"

#include "core/convert.h"
#include "core/sdk.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace tallydesk::cli {

namespace {

// The version of the dump's layout that this program writes and reads.
constexpr int kDumpFormat = 1;

// Members of a dump that are not sections.
const QString kFormatKey = QStringLiteral("format");
const QString kModelKey = QStringLiteral("model");
const QString kDesignationKey = QStringLiteral("designation");
const QString kSourceKey = QStringLiteral("source");

// Where --out puts each terminal's name, for a file per terminal.
const QString kTerminalPlaceholder = QStringLiteral("{terminal}");

// Every section in the order a restore writes them.
const std::vector<SettingsSection> &allSections()
{
    // Built once on first use and kept for the rest of the run: the card sections first, then the
    // water sections. This one order is the order in which a dump reads, a restore writes and the
    // help lists the sections.
    static const std::vector<SettingsSection> sections = [] {
        std::vector<SettingsSection> list = cardSections();
        for (SettingsSection &s : waterSections())
            list.push_back(s);
        return list;
    }();
    return sections;
}

// A section without an applies test belongs to every model; otherwise its test decides for this
// model code.
bool sectionApplies(const SettingsSection &section, int32_t model)
{
    return !section.applies || section.applies(model);
}

// "T06", or the code when the model has no designation.
QString modelText(int32_t model)
{
    // When the SDK gives no designation, the number is shown instead, so a model 7 without a
    // designation reads "code 7".
    const char *name = TarnwickModelDesignation(model);
    return name ? QString::fromLatin1(name) : QStringLiteral("code %1").arg(model);
}

// The names of every section in their fixed order, comma-separated. Used in messages that list
// what is allowed, for an unknown member in a file or an unknown --only name.
QString sectionNames()
{
    QStringList names;
    for (const SettingsSection &s : allSections())
        names << QLatin1String(s.name);
    return names.join(QStringLiteral(", "));
}

// ---------------------------------------------------------------- dump

// Where the dumps go: standard output (one terminal), or a file, one per
// terminal when the name holds {terminal}.
struct DumpTarget {
    // Defaults to standard output; the dump callback clears it only when --out names something
    // other than "" or "-".
    bool toStandardOutput = true;
    // The --out text as given, still holding {terminal} when it has one; storeDump fills that in
    // for each terminal.
    QString path;
};

// The terminal's name as part of a file name: characters other than
// letters, digits, '.', '-' and '_' become '_' (127.0.0.1_4001_24).
QString fileNameOf(const Terminal &terminal)
{
    QString name = QString::fromStdString(terminal.name);
    // Static, so the pattern is compiled once for all terminals. Each disallowed character becomes
    // one '_', so the name keeps its length.
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9._-]"));
    name.replace(other, QStringLiteral("_"));
    return name;
}

// Writes the document; a file only ever holds a whole dump.
bool storeDump(const DumpTarget &target, const Terminal &terminal, const QByteArray &document, QString &where,
               QString &error)
{
    QString path = target.toStandardOutput ? QStringLiteral("-") : target.path;
    path.replace(kTerminalPlaceholder, fileNameOf(terminal));
    where = target.toStandardOutput ? QStringLiteral("standard output") : path;
    QString why;
    // writeWholeOutput gives the reason in why, and that reason is put into the error.
    if (writeWholeOutput(path, document, why))
        return true;
    error = QStringLiteral("%1 could not be written: %2").arg(where, why);
    return false;
}

// Builds the operation that runs once per chosen terminal. All runs share the read-only target and
// differ only in the filled-in path. Each run reads the model, then every section that applies to
// it, and stores the dump only after all of them were read. A failed read or a stop therefore
// leaves no file behind.
Operation dumpSettings(std::shared_ptr<const DumpTarget> target)
{
    return [target](Session &session) {
        Outcome failure;
        // When readModelInfo gives nothing, it has filled failure, and that outcome is returned
        // unchanged.
        const auto model = readModelInfo(session, failure);
        if (!model)
            return failure;
        // Can be null; the dump then holds JSON null, which checkDump accepts.
        const char *designation = TarnwickModelDesignation(model->model);
        // The members that are not sections. source holds the terminal's name, its firmware
        // version as text and the UTC time of the dump in ISO form.
        QJsonObject dump{
            {kFormatKey, kDumpFormat},
            {kModelKey, model->model},
            {kDesignationKey, designation ? QJsonValue(QString::fromLatin1(designation)) : QJsonValue()},
            {kSourceKey,
             QJsonObject{{QStringLiteral("terminal"), QString::fromStdString(session.terminal().name)},
                         {QStringLiteral("firmware"), floatToStr(model->version)},
                         {QStringLiteral("dumpedAt"),
                          QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}}}};
        QStringList read;
        for (const SettingsSection &section : allSections()) {
            if (!sectionApplies(section, model->model))
                continue;
            // Checked before each section, so a section already being read completes. The count
            // tells how many were read before the stop.
            if (session.stopping())
                return session.interruptedAfter(
                    QStringLiteral("reading %1 section(s); no dump was saved").arg(read.size()));
            QJsonObject values;
            QString error;
            // Fills values on success. On false, error explains the failure and the whole dump is
            // abandoned.
            if (!section.read(session, values, error))
                return Outcome::failure(
                    QStringLiteral("reading %1: %2; no dump was saved").arg(QLatin1String(section.name), error));
            // Each section is stored under its own name, the key that checkDump and a restore look
            // up.
            dump.insert(QLatin1String(section.name), values);
            // Keeps the names in reading order for the result line and the JSON result.
            read << QLatin1String(section.name);
        }
        QString where, error;
        if (!storeDump(*target, session.terminal(), QJsonDocument(dump).toJson(QJsonDocument::Indented), where,
                       error))
            return Outcome::failure(error);
        // E.g. "model T06, 5 section(s) dumped to standard output: cardSecurity, ...", plus the
        // same facts as JSON.
        return Outcome::success(
            QStringLiteral("model %1, %2 section(s) dumped to %3: %4")
                .arg(modelText(model->model))
                .arg(read.size())
                .arg(where, read.join(QStringLiteral(", "))),
            QJsonObject{{QStringLiteral("model"), model->model},
                        {QStringLiteral("out"), where},
                        {QStringLiteral("sections"), QJsonArray::fromStringList(read)}});
    };
}

// ---------------------------------------------------------------- restore

// A whole number in [low, high], not a fraction or a text.
bool isWholeNumber(const QJsonValue &value, double low, double high)
{
    // isDouble holds for every JSON number, whole or not; strings, booleans and null are refused
    // here.
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // floor(d) == d refuses fractions. With low = high = 1, as for the format: 1 passes, while 1.5
    // and 2 fail.
    return std::floor(d) == d && d >= low && d <= high;
}

// A value as it stands in the file: 2, "two", [...].
QString jsonText(const QJsonValue &value)
{
    // A lone value is not a JSON document, so it is wrapped in a one-element array and the compact
    // text's brackets are cut off. The string two becomes ["two"] and then "two", with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Every fault of the file, "member: why", none when it can be restored.
QStringList checkDump(const QJsonObject &dump, int32_t &model)
{
    // Faults are collected rather than returned at the first one, so a single usage error can list
    // them all.
    QStringList faults;
    const QJsonValue format = dump.value(kFormatKey);
    if (format.isUndefined())
        faults << QStringLiteral("format: missing");
    else if (!isWholeNumber(format, kDumpFormat, kDumpFormat))
        faults << QStringLiteral("format: %1 is not a format this program reads (it reads %2)")
                      .arg(jsonText(format))
                      .arg(kDumpFormat);

    const QJsonValue modelValue = dump.value(kModelKey);
    // Set only once the model code is valid. Without a valid code no section can be judged, so the
    // per-section checks below are skipped.
    bool modelKnown = false;
    if (modelValue.isUndefined()) {
        faults << QStringLiteral("model: missing");
    } else if (!isWholeNumber(modelValue, TARNWICK_MODEL_FIRST, TARNWICK_MODEL_LAST)) {
        faults << QStringLiteral("model: not a model code %1 to %2").arg(TARNWICK_MODEL_FIRST).arg(TARNWICK_MODEL_LAST);
    } else {
        // The value passed isWholeNumber within the model range, so the cast loses nothing.
        model = static_cast<int32_t>(modelValue.toDouble());
        modelKnown = true;
        const QJsonValue designation = dump.value(kDesignationKey);
        // An absent or null designation is accepted. Any other value must equal the SDK's name for
        // the model code.
        if (!designation.isUndefined() && !designation.isNull() &&
            designation.toString() != QLatin1String(TarnwickModelDesignation(model)))
            faults << QStringLiteral("designation: does not name model %1 (%2)").arg(model).arg(modelText(model));
    }
    // source must be an object when present; nothing inside it is checked or used by a restore.
    if (dump.contains(kSourceKey) && !dump.value(kSourceKey).isObject())
        faults << QStringLiteral("source: not an object");

    // Every section name is made known, whether or not the model has that section. A section of
    // another model is then reported by the loop as not on the model, not as unknown.
    QSet<QString> known{kFormatKey, kModelKey, kDesignationKey, kSourceKey};
    for (const SettingsSection &section : allSections()) {
        const QString name = QLatin1String(section.name);
        known.insert(name);
        // The loop still fills known when the model is not known, so unknown members are reported
        // even then.
        if (!modelKnown)
            continue;
        const QJsonValue value = dump.value(name);
        // A section the model does not have may be absent, but it is a fault when present.
        if (!sectionApplies(section, model)) {
            if (!value.isUndefined())
                faults << QStringLiteral("%1: model %2 has no such section").arg(name, modelText(model));
            continue;
        }
        if (value.isUndefined()) {
            faults << QStringLiteral("%1: missing").arg(name);
            continue;
        }
        if (!value.isObject()) {
            faults << QStringLiteral("%1: not an object").arg(name);
            continue;
        }
        QStringList sectionFaults;
        // The section's checker reports faults relative to the section, and each gets the section
        // name as prefix, e.g. "timeSlots.slots[2].begin: ...".
        section.check(value.toObject(), sectionFaults);
        for (const QString &fault : sectionFaults)
            faults << name + QLatin1Char('.') + fault;
    }
    // Any member that matches none of the names collected above is reported, together with the
    // list of sections.
    for (auto it = dump.begin(); it != dump.end(); ++it)
        if (!known.contains(it.key()))
            faults << QStringLiteral("%1: not a section this program knows (it knows %2)").arg(it.key(), sectionNames());
    return faults;
}

// A checked dump and the sections a restore may write.
struct RestorePlan {
    // The whole parsed file; model is the file's model code as checkDump read it.
    QJsonObject dump;
    int32_t model = 0;
    QSet<QString> only; // empty: every section
    // Lets a restore go on when the terminal's model differs from the file's.
    bool force = false;
};

// An empty list reads "none" in result and failure lines.
QString listOrNone(const QStringList &names)
{
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

// Builds the operation run for each terminal, all of them sharing one read-only plan. A run reads
// the terminal's model and compares it with the file's, picks the sections to write, then writes
// them in fixed order and stops at the first failure.
Operation restoreSettings(std::shared_ptr<const RestorePlan> plan)
{
    return [plan](Session &session) {
        Outcome failure;
        const auto terminal = readModelInfo(session, failure);
        if (!terminal)
            return failure;
        QString warning;
        // Without --force, a terminal of another model gets nothing written. With --force, the
        // warning is kept and put in front of the result.
        if (terminal->model != plan->model) {
            warning = QStringLiteral("the terminal is model %1, the file is from model %2")
                          .arg(modelText(terminal->model), modelText(plan->model));
            if (!plan->force)
                return Outcome::failure(QStringLiteral("warning: %1: nothing written (--force writes anyway)")
                                            .arg(warning));
        }

        // What this terminal gets, in the fixed order, and why the rest not.
        std::vector<const SettingsSection *> toWrite;
        QStringList skipped;
        QJsonArray skippedJson;
        // Records a skipped section with its reason twice: in the result text and in the JSON
        // result.
        const auto skip = [&](const SettingsSection &section, const QString &why) {
            skipped << QStringLiteral("%1 (%2)").arg(QLatin1String(section.name), why);
            skippedJson.append(QJsonObject{{QStringLiteral("section"), QLatin1String(section.name)},
                                           {QStringLiteral("why"), why}});
        };
        // The tests run in this order, so each skipped section gets the first reason that holds. A
        // forced restore onto another model can meet sections the file lacks; those are skipped as
        // not in the file.
        for (const SettingsSection &section : allSections()) {
            const QString name = QLatin1String(section.name);
            if (!sectionApplies(section, terminal->model))
                skip(section, QStringLiteral("not on model %1").arg(modelText(terminal->model)));
            else if (!plan->dump.value(name).isObject())
                skip(section, QStringLiteral("not in the file"));
            else if (!plan->only.isEmpty() && !plan->only.contains(name))
                skip(section, QStringLiteral("not chosen by --only"));
            else
                toWrite.push_back(&section);
        }

        QStringList written;
        // written grows by one section at a time in toWrite's order, so its size is the index of
        // the section being handled. With 5 to write and 2 written, indices 2 to 4 are listed.
        const auto notWritten = [&] {
            QStringList rest;
            for (std::size_t i = static_cast<std::size_t>(written.size()); i < toWrite.size(); ++i)
                rest << QLatin1String(toWrite[i]->name);
            return rest;
        };
        for (const SettingsSection *section : toWrite) {
            // Checked before each write, never during one. The section now due counts as not
            // written.
            if (session.stopping())
                return session.interruptedAfter(QStringLiteral("writing %1 (not written: %2)")
                                                    .arg(written.isEmpty() ? QStringLiteral("no section")
                                                                           : written.join(QStringLiteral(", ")),
                                                         notWritten().join(QStringLiteral(", "))));
            QString error;
            if (!section->write(session, plan->dump.value(QLatin1String(section->name)).toObject(), error)) {
                // rest begins with the section that just failed. It is named on its own in the
                // message, so removeFirst takes it out of the not-written list.
                QStringList rest = notWritten();
                rest.removeFirst();
                return Outcome::failure(QStringLiteral("writing %1 failed: %2; written before it: %3; not written: %4")
                                            .arg(QLatin1String(section->name), error, listOrNone(written),
                                                 listOrNone(rest)));
            }
            written << QLatin1String(section->name);
        }

        // E.g. "wrote cardSecurity, timeSlots; skipped waterX (not chosen by --only)".
        QString text = QStringLiteral("wrote %1; skipped %2").arg(listOrNone(written), listOrNone(skipped));
        QJsonObject result{{QStringLiteral("model"), terminal->model},
                           {QStringLiteral("fileModel"), plan->model},
                           {QStringLiteral("written"), QJsonArray::fromStringList(written)},
                           {QStringLiteral("skipped"), skippedJson}};
        // Only a forced restore onto another model gets here with a warning; it leads the text and
        // is also a member of the JSON result.
        if (!warning.isEmpty()) {
            text = QStringLiteral("warning: %1, written with --force; ").arg(warning) + text;
            result.insert(QStringLiteral("warning"), warning);
        }
        return Outcome::success(text, result);
    };
}

// Reads and checks the whole file; throws the usage error that lists every
// fault. Nothing is written anywhere before this passed.
std::shared_ptr<RestorePlan> loadDump(const std::string &path)
{
    // refuse throws, so no step after a failed test runs and no plan is returned.
    const QString name = QString::fromStdString(path);
    const auto refuse = [&path](const QString &why) {
        throw CLI::ValidationError("FILE.json", "'" + path + "': " + why.toStdString());
    };
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll reports no error of its own, so the file's error state is checked after it.
    if (file.error() != QFileDevice::NoError)
        refuse(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // The offset is a byte position in the file, which helps find the broken spot.
    if (parseError.error != QJsonParseError::NoError)
        refuse(QStringLiteral("not JSON: %1 at byte %2; nothing was written")
                   .arg(parseError.errorString())
                   .arg(parseError.offset));
    // Valid JSON that is not an object, such as an array, is refused too.
    if (!document.isObject())
        refuse(QStringLiteral("not a settings dump (a JSON object); nothing was written"));
    auto plan = std::make_shared<RestorePlan>();
    plan->dump = document.object();
    // checkDump sets plan->model only for a valid model member. With faults the plan is thrown
    // away anyway.
    const QStringList faults = checkDump(plan->dump, plan->model);
    if (!faults.isEmpty())
        refuse(QStringLiteral("%1 fault(s), nothing was written:\n  %2")
                   .arg(faults.size())
                   .arg(faults.join(QStringLiteral("\n  "))));
    // only and force are still unset here; the restore callback fills them in.
    return plan;
}

} // namespace

// Registers settings dump and settings restore. Each callback sets chosen.operation, which then
// runs per terminal. The FleetOptions are not used.
void addSettings(CLI::App &app, Chosen &chosen, const FleetOptions &)
{
    CLI::App *settings = app.add_subcommand(
        "settings", "backs up a terminal's settings as JSON and writes them back (to it or to other terminals)");
    QStringList sectionLines;
    for (const SettingsSection &s : allSections())
        sectionLines << QStringLiteral("  %1  %2").arg(QLatin1String(s.name), -24).arg(QString::fromUtf8(s.description));
    const std::string sectionsHelp = "Sections:\n" + sectionLines.join(QLatin1Char('\n')).toStdString();

    CLI::App *dump = settings->add_subcommand(
        "dump",
        "reads every setting the terminal can give back into one JSON document: \"format\", \"model\", "
        "\"designation\", \"source\" (terminal, firmware and time of the dump: not settings) and one object per "
        "section the model has. The user password, the factory key and the QR factor cannot be read back and are "
        "not in it. Without --out, or with --out -, the document goes to standard output (one terminal only) and "
        "the result line to standard error.");
    dump->footer(sectionsHelp);
    // CLI11 writes the option's value into this shared string. The callback captures the pointer,
    // so the string lives as long as the callback does.
    auto out = std::make_shared<std::string>();
    dump->add_option("--out", *out,
                     "the JSON file to write (replaced whole, never left half-written), or - for standard output. "
                     "For several terminals put {terminal} in it: each terminal gets its own file, named with its "
                     "HOST:PORT:ID with ':' and '/' as '_' (e.g. --out dumps/{terminal}.json)")
        ->type_name("FILE.json");
    dump->callback([&chosen, out] {
        auto target = std::make_shared<DumpTarget>();
        const QString path = QString::fromStdString(*out);
        // An empty --out and "-" both mean standard output.
        target->toStandardOutput = path.isEmpty() || path == QLatin1String("-");
        target->path = path;
        // Without {terminal}, every terminal would write to the same destination, so
        // terminalsChosen refuses more than one. With the placeholder there is no limit.
        const bool perTerminal = !target->toStandardOutput && path.contains(kTerminalPlaceholder);
        if (!perTerminal)
            chosen.terminalsChosen = [destination = target->toStandardOutput ? std::string("standard output")
                                                                             : "'" + *out + "'"](
                                        const std::vector<Terminal> &terminals) {
                // Thrown once the terminals are chosen, before any of them is read.
                if (terminals.size() > 1)
                    throw TerminalError{"--out: " + destination +
                                        " takes one terminal's dump: for several terminals put {terminal} in the "
                                        "file name (e.g. --out dumps/{terminal}.json)"};
            };
        // Standard output carries the document only.
        if (target->toStandardOutput)
            resultLinesToStandardError();
        chosen.operation = dumpSettings(target);
    });

    CLI::App *restore = settings->add_subcommand(
        "restore",
        "writes the settings of a dump to the terminal. The whole file is checked first (its format, every "
        "section of its model present, no unknown section, every value by the rules the console applies); any "
        "fault is a usage error that lists them all, and nothing is written. A terminal of another model than "
        "the file's fails with a warning and is not written, unless --force. Sections are written one after the "
        "other in a fixed order; the result line says which were written and which skipped (not chosen by "
        "--only, not on the terminal's model, not in the file), and a failure says which were written before it.");
    restore->footer(sectionsHelp);
    auto file = std::make_shared<std::string>();
    auto only = std::make_shared<std::vector<std::string>>();
    auto force = std::make_shared<bool>(false);
    // The file is required.
    restore->add_option("FILE.json", *file, "a dump made by settings dump")->required()->type_name("");
    restore->add_option("--only", *only, "writes only these sections (names as in the dump, comma-separated)")
        ->delimiter(',')
        ->type_name("SECTION,...");
    restore->add_flag("--force", *force, "writes also to a terminal of another model than the file's");
    restore->callback([&chosen, file, only, force] {
        // Names are trimmed, so "--only cardSecurity, timeSlots" still matches after the split at
        // commas.
        QSet<QString> chosenSections;
        for (const std::string &name : *only) {
            const QString section = QString::fromStdString(name).trimmed();
            bool knownName = false;
            // Each name is compared with every section. An unknown name fails before the file is
            // even read.
            for (const SettingsSection &s : allSections())
                knownName = knownName || section == QLatin1String(s.name);
            if (!knownName)
                throw CLI::ValidationError("--only", "'" + name + "' is not a section (sections: " +
                                                         sectionNames().toStdString() + ")");
            chosenSections.insert(section);
        }
        // Throws on any fault in the file, before any terminal is touched.
        auto plan = loadDump(*file);
        // Each chosen section must be an object in the file. Since the file passed checkDump, this
        // holds exactly when the file's model has that section.
        for (const QString &section : std::as_const(chosenSections))
            if (!plan->dump.value(section).isObject())
                throw CLI::ValidationError("--only", "'" + section.toStdString() + "': the file (model " +
                                                         modelText(plan->model).toStdString() +
                                                         ") holds no such section");
        // An empty set means every section.
        plan->only = chosenSections;
        plan->force = *force;
        chosen.operation = restoreSettings(plan);
    });
}

} // namespace tallydesk::cli
