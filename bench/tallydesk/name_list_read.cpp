// Reading a terminal's name lists into Lv2. The emulator holds N entries
// (50,000 by default); the page "名单管理" reads them all into its list view
// through the real main window and device library ("读名单"), and, as the
// baseline, the same 16-entry request/answer round trips run over the same
// kind of link with the library alone, the fastest honest way to make that
// exchange. Each is run several times, alternating, and the best of each
// counts. Prints entries per second of both, their ratio, and the resident
// memory the rows of Lv2 take per row.
//
//   name_list_read [--entries N] [--rounds N] [--serial]   (default 50000, 3)
//
// Everything runs on 127.0.0.1 (or the emulator's pseudo-terminal).

#include "common/guard.h"
#include "core/dialogs.h"
#include "core/sdk.h"
#include "emulator_process.h"
#include "main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <tarnwick.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

using tarnwick::testing::EmulatorProcess;

namespace {

// Message boxes would stop the run: they are printed instead.
class PrintedDialogs final : public tallydesk::Dialogs {
public:
    void message(const QString &text) override { std::printf("  box: %s\n", qPrintable(text)); }
    void warning(const QString &text) override { message(text); }
    bool question(const QString &text, const QString &) override
    {
        message(text);
        return false;
    }
    void conversionError(const QString &text) override { message(text); }
};

// Resident memory of this process, in kB.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The library alone: pages of 16 from index 0 until a count of 0, as the
// page asks for them. Returns the entries read, or -1 on a failure.
long readWithLibrary(int32_t handle)
{
    const auto &lib = tallydesk::librarySdk();
    TNameListRecord page[TARNWICK_PAGE_RECORDS];
    long total = 0;
    int32_t count = 0;
    for (int32_t first = 0;; first += TARNWICK_PAGE_RECORDS) {
        count = TARNWICK_PAGE_RECORDS;
        if (!lib.ReadDeviceListCard(handle, first, &count, page))
            return -1;
        if (count <= 0)
            return total;
        total += count;
    }
}

} // namespace

int main(int argc, char **argv)
{
    long entries = 50000;
    int rounds = 3;
    bool serial = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--entries" && i + 1 < argc)
            entries = std::atol(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--serial")
            serial = true;
        else {
            std::fprintf(stderr, "usage: name_list_read [--entries N] [--rounds N] [--serial]\n");
            return 2;
        }
    }
    if (entries < 1 || rounds < 1)
        return 2;

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PrintedDialogs dialogs;
    tallydesk::setDialogs(&dialogs);

    EmulatorProcess emulator;
    std::vector<std::string> args = {"--quiet", "--list-capacity", std::to_string(entries)};
    if (serial)
        args.push_back("--pty");
    if (!emulator.Start(args) || !emulator.Command("gen-names " + std::to_string(entries), "generated")) {
        std::fprintf(stderr, "emulator did not start:\n%s\n", emulator.Output().c_str());
        return 1;
    }

    // The console's link, and the baseline's own over the same kind of link.
    auto window = std::make_unique<TForm1>();
    window->findChild<QLineEdit *>(QStringLiteral("edtIP"))->setText(QStringLiteral("127.0.0.1"));
    int32_t baseline = 0;
    if (serial) {
        qputenv("TARNWICK_COM3", QByteArray::fromStdString(emulator.ptyPath()));
        window->findChild<QRadioButton *>(QStringLiteral("rbCom"))->setChecked(true);
        window->findChild<QComboBox *>(QStringLiteral("cbbCom"))->setCurrentIndex(2);
        window->findChild<QComboBox *>(QStringLiteral("cbbBautRate"))->setCurrentIndex(4);
    } else {
        window->findChild<QRadioButton *>(QStringLiteral("rbTCP"))->setChecked(true);
        window->findChild<QLineEdit *>(QStringLiteral("edtPort"))->setText(QString::number(emulator.port()));
    }
    window->show();
    QApplication::processEvents();

    auto *connect = window->findChild<QPushButton *>(QStringLiteral("btnConnect"));
    auto *disconnect = window->findChild<QPushButton *>(QStringLiteral("btnDisConnect"));
    auto *read = window->findChild<QPushButton *>(QStringLiteral("BitBtn4"));
    auto *lv2 = window->findChild<QTreeWidget *>(QStringLiteral("Lv2"));
    const auto &lib = tallydesk::librarySdk();

    double bestPage = 1e300, bestBase = 1e300;
    long rssBefore = 0, rssAfter = 0;
    for (int round = 0; round < rounds; ++round) {
        // Baseline: the same round trips with the library alone. A serial
        // port belongs to one link at a time, so the console's link is
        // closed meanwhile.
        baseline = serial ? lib.OpenCommPort(3, 115200) : lib.OpenClientSocket("127.0.0.1", emulator.port());
        if (baseline <= 0 || !lib.CallClock(baseline, 24)) {
            std::fprintf(stderr, "baseline link failed\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        const long got = readWithLibrary(baseline);
        const double baseSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        lib.ClosePortHandle(baseline);
        if (got != entries) {
            std::fprintf(stderr, "baseline read %ld of %ld entries\n", got, entries);
            return 1;
        }
        bestBase = std::min(bestBase, baseSeconds);

        // The page: clears Lv2, reads every page, fills the view.
        connect->click();
        if (window->link() == 0) {
            std::fprintf(stderr, "the console did not connect\n");
            return 1;
        }
        lv2->clear();
        QApplication::processEvents();
        if (round == 0)
            rssBefore = residentKb();
        timer.start();
        read->click();
        QApplication::processEvents(); // the view's one layout and paint belong to the read
        const double pageSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (round == 0)
            rssAfter = residentKb();
        if (lv2->topLevelItemCount() != entries) {
            std::fprintf(stderr, "Lv2 holds %d of %ld rows\n", lv2->topLevelItemCount(), entries);
            return 1;
        }
        bestPage = std::min(bestPage, pageSeconds);
        disconnect->click();
        std::printf("round %d: page %.3f s, baseline %.3f s\n", round + 1, pageSeconds, baseSeconds);
    }

    const double pageRate = static_cast<double>(entries) / bestPage;
    const double baseRate = static_cast<double>(entries) / bestBase;
    std::printf("name list read over %s, %ld entries (%ld round trips of 16), best of %d:\n",
                serial ? "a pseudo-terminal" : "TCP 127.0.0.1", entries,
                (entries + TARNWICK_PAGE_RECORDS - 1) / TARNWICK_PAGE_RECORDS + 1, rounds);
    std::printf("  page into Lv2:       %10.0f entries/s (%.3f s)\n", pageRate, bestPage);
    std::printf("  library round trips: %10.0f entries/s (%.3f s)\n", baseRate, bestBase);
    std::printf("  ratio page/baseline time: %.2f\n", bestPage / bestBase);
    std::printf("  resident memory of the rows (first round): %.0f bytes per row\n",
                static_cast<double>(rssAfter - rssBefore) * 1024.0 / static_cast<double>(entries));
    tallydesk::setDialogs(nullptr);
    bench::Guard guard;
    guard.timeAtMost("name lists into Lv2", bestPage / bestBase, 3.0);
    return guard.exitCode();
}
