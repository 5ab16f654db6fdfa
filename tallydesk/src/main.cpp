// Tallydesk: the console for setting up and exercising card terminals.
#include "main_window.h"
#include "screenshots.h"

#include "core/dialogs.h"
#include "core/kept_settings.h"
#include "core/log_view.h"
#include "pages/upload_page.h"

#include "common/version.h"

#include <tallydesk/journal/journal.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

namespace {

// For bench/console_startup.sh only: once the window is on the screen, print
// the wall-clock time and quit.
void quitWhenShown(TForm1 &form)
{
    auto *poll = new QTimer(&form);
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, &form, [&form, poll] {
        if (!form.windowHandle() || !form.windowHandle()->isExposed())
            return;
        poll->stop();
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("shown-at %lld%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
        std::fflush(stdout);
        QApplication::quit();
    });
    poll->start();
}

// What the command line asks for beyond the window itself.
struct Options {
    tallydesk::journal::Location journal;
    QString consoleName;
    std::optional<int> logLines;
    std::optional<int> listenPort;
};

// The console's options, for reading them and for --help.
void describeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Tallydesk: the console for card terminals"));
    parser.addHelpOption();
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("Where records and trades are kept: an SQLite file (PATH or sqlite:PATH), a PostgreSQL "
                       "database that several consoles share "
                       "(postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME[?sslmode=MODE]; without a password "
                       "PGPASSFILE or ~/.pgpass is read), or none. "
                       "Default: records.sqlite in the application's data folder."),
        QStringLiteral("URL"));
    const QCommandLineOption consoleName(
        QStringLiteral("console-name"),
        QStringLiteral("The name this console gives the rows it stores (default: the host name)."),
        QStringLiteral("NAME"));
    const QCommandLineOption logLines(QStringLiteral("log-lines"),
                                      QStringLiteral("Lines each log keeps before the oldest leave it (default 200000)."),
                                      QStringLiteral("N"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Start the upload listener on PORT at start."),
                                    QStringLiteral("PORT"));
    parser.addOptions({database, consoleName, logLines, listen});
}

// Reads the options; on a usage error prints it and gives nothing.
std::optional<Options> readOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    describeOptions(parser);
    const QCommandLineOption database(QStringLiteral("database"));
    const QCommandLineOption logLines(QStringLiteral("log-lines"));
    const QCommandLineOption listen(QStringLiteral("listen"));
    const QCommandLineOption consoleName(QStringLiteral("console-name"));
    const auto fail = [&](const QString &text) -> std::optional<Options> {
        std::fprintf(stderr, "Tallydesk: %s\n", qPrintable(text));
        return std::nullopt;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument ") + parser.positionalArguments().first());

    Options options;
    if (parser.isSet(database)) {
        QString error;
        const auto location = tallydesk::journal::Location::parse(parser.value(database), &error);
        if (!location)
            return fail(QStringLiteral("--database: ") + error);
        options.journal = *location;
    } else {
        options.journal = tallydesk::journal::Location::defaultLocation();
    }
    if (parser.isSet(consoleName)) {
        options.consoleName = parser.value(consoleName).trimmed();
        if (options.consoleName.isEmpty() || options.consoleName.size() > 200)
            return fail(QStringLiteral("--console-name: a name of 1 to 200 characters"));
    }
    const auto number = [&](const QCommandLineOption &option, int low, int high) -> std::optional<int> {
        bool ok = false;
        const int n = parser.value(option).toInt(&ok);
        if (!ok || n < low || n > high)
            return std::nullopt;
        return n;
    };
    if (parser.isSet(logLines) && !(options.logLines = number(logLines, 1, 100'000'000)))
        return fail(QStringLiteral("--log-lines: a number of lines from 1 to 100000000"));
    if (parser.isSet(listen) && !(options.listenPort = number(listen, 1, 65535)))
        return fail(QStringLiteral("--listen: a port from 1 to 65535"));
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Tallydesk %s\n", common::kVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            QCoreApplication core(argc, argv);
            QCommandLineParser parser;
            describeOptions(parser);
            std::fputs(qPrintable(parser.helpText()), stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallydesk"));
    QApplication::setApplicationVersion(QString::fromLatin1(common::kVersion));
    const std::optional<Options> options = readOptions(QApplication::arguments());
    if (!options)
        return 2;
    if (options->logLines)
        tallydesk::LogView::setDefaultLineLimit(*options->logLines);

    // The journal outlives the window, whose pages and callbacks use it.
    std::unique_ptr<tallydesk::journal::Journal> journal;
    if (options->journal.enabled()) {
        tallydesk::journal::JournalOptions journalOptions;
        journalOptions.consoleName = options->consoleName;
        // Trades that wait for a server that went away outlast memory and
        // a restart in a file of their own; a local file needs none.
        if (options->journal.engine == tallydesk::journal::Location::Engine::Postgres)
            journalOptions.tradeSpillPath = tallydesk::journal::JournalOptions::defaultTradeSpillPath(options->journal);
        journal = std::make_unique<tallydesk::journal::Journal>(options->journal, journalOptions);
    }

    TForm1 form(journal.get());
    // Centred on the desktop, unless the place of the last run is kept.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    // Pictures show the fields as designed, whatever this user kept.
    const QString pictures = qEnvironmentVariable("TALLYDESK_SCREENSHOTS");
    if (pictures.isEmpty())
        form.restoreKeptSettings(tallydesk::openKeptSettings());
    form.show();

    // Picture mode for scripts/screenshots only.
    if (!pictures.isEmpty())
        return tallydesk::takeScreenshots(form, pictures, qEnvironmentVariableIntValue("TALLYDESK_SCREENSHOTS_PORT"));
    if (qEnvironmentVariableIsSet("TALLYDESK_QUIT_WHEN_SHOWN"))
        quitWhenShown(form);

    if (journal && !journal->openError().isEmpty()) {
        // Said once the window is up; the console runs on without storing.
        const QString text = QStringLiteral("记录数据库无法打开，记录将不会保存，上传的记录不予确认：\n")
                             + journal->openError();
        QTimer::singleShot(0, &form, [text] { tallydesk::dialogs().warning(text); });
    }
    if (options->listenPort) {
        if (!form.uploadPage()->listenOn(*options->listenPort)) {
            std::fprintf(stderr, "Tallydesk: cannot listen on port %d\n", *options->listenPort);
            return 1;
        }
        std::printf("listening %d\n", *options->listenPort);
        std::fflush(stdout);
    }
    return app.exec();
}
