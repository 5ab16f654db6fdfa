// Record collection and recovery through the console, the real device
// library and the emulator, each beside a baseline measured in the same
// run:
//  - collection of N records into the shown Memo1 (offscreen), beside the
//    same record bytes streamed over loopback TCP from a child process and
//    formatted into the same lines without the console;
//  - recovery of N records in batches of 16 into Memo1, beside as many
//    plain request/answer round trips of the same sizes over loopback TCP.
// Both baselines check what arrives with the link's CRC-32 (zlib), as any
// reader of the terminal link must. Beside the console's collection, the
// command line's: `tallydesk-cli records collect --out FILE` of the same
// records from the same emulator into a new file, the whole program run
// timed (start-up included, as a nightly script sees it), its file checked
// once against Memo1's lines; its time over the console's is guarded too.
// Prints records per second, the ratios (console time / baseline time) and
// the resident memory that Memo1 takes per collected record. Each pair is
// measured with the console and the far end (emulator or baseline peer) on
// one CPU, on two CPUs, and where the scheduler puts them, in eleven rounds
// of baseline and console in turn, the fastest of each counting. Beside the
// elapsed times, the CPU time of the console process and of the baseline's
// client: where both ends share a CPU, the elapsed time also holds the
// emulator's work, which a real terminal does on its own processor.
//
//   records_bench [records]      (default 100000, at most 1000000)
//
// Everything runs on 127.0.0.1.

#include "common/cpu_placement.h"
#include "common/guard.h"
#include "core/dialogs.h"
#include "core/log_view.h"
#include "core/memo_log.h"
#include "core/sdk.h"
#include "emulator_process.h"
#include "main_window.h"
#include "record_store.h"

#include <tarnwick.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <algorithm>
#include <charconv>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

using SteadyClock = std::chrono::steady_clock;
using tarnwick::emulator::kRecordSize;
using tarnwick::emulator::RecordStore;

namespace {

double Seconds(SteadyClock::time_point from)
{
    return std::chrono::duration<double>(SteadyClock::now() - from).count();
}

// CPU time of this process (every thread), in seconds.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time of another process so far, in seconds (0 if unknown).
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) * 1e-9;
}

// Elapsed and CPU time of one side of an exchange.
struct Measured {
    double seconds = -1;
    double cpuSeconds = 0;
    double peerCpuSeconds = 0; // the baseline peer's own CPU time in the run
};

// One measured run of the console, with what the run tells of its parts.
struct ConsoleRun {
    Measured measured;
    double emulatorCpu = 0;    // the emulator's CPU time during the run
    double librarySeconds = 0; // inside the library's call(s)
    double progressSeconds = 0;
    int progressCalls = 0;
    double afterLibrary = 0;   // showing the lines once the library returned
    double medianCallMicros = 0, p90CallMicros = 0;
};

// Runs of each side per placement; the fastest counts.
constexpr int kRounds = 11;
// The guard: collection and recovery take at most this many times their
// baselines' time.
constexpr double kTimeBound = 3.0;
// The command line's collection takes at most this many times the console's.
constexpr double kCliBound = 1.5;

double Elapsed(const Measured &m)
{
    return m.seconds;
}
double Elapsed(const ConsoleRun &r)
{
    return r.measured.seconds;
}

// The faster of two runs; a run that failed (negative time) never counts.
template <typename Run> Run Faster(const Run &a, const Run &b)
{
    if (Elapsed(a) < 0)
        return b;
    if (Elapsed(b) < 0)
        return a;
    return Elapsed(a) <= Elapsed(b) ? a : b;
}

long RssKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Message boxes answered at once: the benchmark has nobody to press OK.
class QuietDialogs final : public tallydesk::Dialogs {
public:
    void message(const QString &text) override { last = text; }
    void warning(const QString &text) override { last = text; }
    bool question(const QString &, const QString &) override { return true; }
    void conversionError(const QString &text) override { last = text; }
    QString last;
};

// Both ends of a baseline exchange: no delay for small writes, and a
// blocking read that gives up after 30 s, so that a broken peer cannot hang
// the benchmark.
void ConfigureSocket(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

int ConnectLoopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    ConfigureSocket(fd);
    return fd;
}

// Writes the parts in order, as few system calls as the socket allows.
bool WriteAllParts(int fd, iovec *parts, int count)
{
    while (count > 0) {
        const ssize_t w = writev(fd, parts, count);
        if (w <= 0)
            return false;
        auto left = static_cast<std::size_t>(w);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t *>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

bool WriteAll(int fd, const uint8_t *data, std::size_t n)
{
    iovec whole{const_cast<uint8_t *>(data), n};
    return WriteAllParts(fd, &whole, 1);
}

// One blocking receive for the whole message where the socket allows: the
// fewest system calls there are.
bool ReadExactly(int fd, uint8_t *buf, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = recv(fd, buf, n, MSG_WAITALL);
        if (got <= 0)
            return false;
        buf += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void ServeRoundTrips(int fd, const std::vector<uint8_t> &bytes, std::size_t trips);

// The far end of the baselines: one child process on 127.0.0.1 for the
// whole benchmark, as the emulator is, serving one connection per measured
// exchange; the first byte a client sends names the exchange. One process
// throughout, since a process new to sending moved its first 66 MB over
// loopback about nine times slower than it moved them again (0.10 s against
// 0.011 s on a two-CPU virtual machine): the emulator, serving run after
// run, pays that once, and a peer forked for every run paid it every time.
class BaselinePeer {
public:
    static constexpr char kStream = 's';     // every record's bytes, then the end
    static constexpr char kRoundTrips = 'r'; // recovery's request/answer round trips

    BaselinePeer(const std::vector<uint8_t> &bytes, std::size_t trips) : bytes_(bytes), trips_(trips) {}
    ~BaselinePeer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (listener_ >= 0)
            close(listener_);
    }
    BaselinePeer(const BaselinePeer &) = delete;
    BaselinePeer &operator=(const BaselinePeer &) = delete;

    bool Start()
    {
        listener_ = tarnwick::testing::ListenOnLoopbackTcp(&port_);
        if (listener_ < 0)
            return false;
        pid_ = fork();
        if (pid_ == 0)
            Serve();
        return pid_ > 0;
    }
    pid_t pid() const { return pid_; }
    const std::vector<uint8_t> &Bytes() const { return bytes_; }
    std::size_t Records() const { return bytes_.size() / kRecordSize; }

    // A connection that has asked for `exchange`, or -1.
    int Connect(char exchange) const
    {
        const int fd = ConnectLoopback(port_);
        if (fd >= 0 && write(fd, &exchange, 1) != 1) {
            close(fd);
            return -1;
        }
        return fd;
    }

private:
    [[noreturn]] void Serve()
    {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the benchmark
        for (;;) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                _exit(0);
            }
            ConfigureSocket(fd);
            char exchange = 0;
            if (recv(fd, &exchange, 1, MSG_WAITALL) == 1) {
                if (exchange == kStream)
                    WriteAll(fd, bytes_.data(), bytes_.size());
                else if (exchange == kRoundTrips)
                    ServeRoundTrips(fd, bytes_, trips_);
            }
            close(fd);
        }
    }

    const std::vector<uint8_t> &bytes_;
    const std::size_t trips_;
    int listener_ = -1;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The collection line of a stored record, as the console prints it, with
// the library's mapping: record number, card, time, consumption, cash
// balance, device number, trade type, (empty), trade serial, cash card
// count. Written with to_chars and copies, the fastest plain way, so that
// the baseline is not slowed by printf; only the fields of the line are
// read, each where the stored record holds it.
std::size_t FormatLine(const uint8_t *stored, uint32_t index, char *out, std::size_t size)
{
    auto int32At = [stored](std::size_t offset) {
        int32_t v;
        std::memcpy(&v, stored + offset, sizeof v);
        return static_cast<long long>(v);
    };
    char *p = out;
    char *const end = out + size;
    auto put = [&](char c) {
        if (p < end)
            *p++ = c;
    };
    auto number = [&](long long v) { p = std::to_chars(p, end, v).ptr; };
    auto text = [&](std::size_t offset, std::size_t width) {
        const char *field = reinterpret_cast<const char *>(stored + offset);
        const std::size_t n = std::min<std::size_t>(strnlen(field, width), static_cast<std::size_t>(end - p));
        std::memcpy(p, field, n);
        p += n;
    };
    number(index + 1);
    put(',');
    text(offsetof(TConsumeRecord, CardNo), sizeof TConsumeRecord::CardNo);
    put(',');
    text(offsetof(TConsumeRecord, TradeTime), sizeof TConsumeRecord::TradeTime);
    for (const long long v : {int32At(offsetof(TConsumeRecord, ConsumeAmount)),
                              int32At(offsetof(TConsumeRecord, CashBalance)), 24LL,
                              int32At(offsetof(TConsumeRecord, TradeType))}) {
        put(',');
        number(v);
    }
    put(',');
    put(',');
    number(int32At(offsetof(TConsumeRecord, Value511)));
    put(',');
    number(int32At(offsetof(TConsumeRecord, CashCardCount)));
    return static_cast<std::size_t>(p - out);
}

// The baseline of collection: every record's bytes streamed over loopback
// TCP and formatted into its line, appended to `text`. Timed from the
// connection on, as the console's collection is. The caller keeps `text`
// from run to run, as Memo1 keeps its storage in the heap once it has
// grown: written into again, its pages are no longer new to the process.
// Where the baselines leave their checks, so that no compiler drops them.
volatile uLong g_checkSink = 0;

Measured RawCollection(const BaselinePeer &peer, std::size_t &lines, std::string &text)
{
    const int fd = peer.Connect(BaselinePeer::kStream);
    if (fd < 0)
        return {};
    const auto start = SteadyClock::now();
    const double cpuStart = ProcessCpuSeconds(), peerCpuStart = ProcessCpuSeconds(peer.pid());
    std::vector<uint8_t> buf(1 << 16);
    std::size_t have = 0, index = 0;
    text.clear();
    text.reserve(peer.Records() * 80);
    char line[256];
    lines = 0;
    uLong check = crc32_z(0, nullptr, 0);
    for (;;) {
        const ssize_t got = read(fd, buf.data() + have, buf.size() - have);
        if (got <= 0)
            break;
        check = crc32_z(check, buf.data() + have, static_cast<std::size_t>(got));
        have += static_cast<std::size_t>(got);
        std::size_t at = 0;
        for (; have - at >= kRecordSize; at += kRecordSize) {
            const std::size_t n = FormatLine(buf.data() + at, static_cast<uint32_t>(index++), line, sizeof line);
            text.append(line, std::min(n, sizeof line - 1));
            text += '\n';
            ++lines;
        }
        std::memmove(buf.data(), buf.data() + at, have - at);
        have -= at;
    }
    const Measured took{Seconds(start), ProcessCpuSeconds() - cpuStart, ProcessCpuSeconds(peer.pid()) - peerCpuStart};
    g_checkSink = g_checkSink ^ check;
    close(fd);
    return took;
}

// What the memo alone costs: the baseline's lines appended to a shown log
// view like Memo1 through MemoLog and painted.
double MemoAlone(const std::string &text)
{
    tallydesk::LogView memo;
    memo.show();
    tallydesk::MemoLog log(&memo);
    const auto start = SteadyClock::now();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        log.append(QString::fromLatin1(text.data() + at, static_cast<qsizetype>(end - at)));
        at = end + 1;
    }
    log.flush();
    QCoreApplication::processEvents();
    return Seconds(start);
}

// The baseline of recovery: the records moved in batches of 16 by plain
// request/answer round trips of the recovery call's sizes over loopback
// TCP, the peer answering with blocking reads. Each answer carries the next
// records of the store (a 26-byte head, up to 16 records, a 4-byte tail,
// written straight from the store with writev), so the peer reads the
// records as a terminal must; the last answer, as the console's last call,
// carries none.
constexpr std::size_t kRecoveryRequest = 20 + 3 + 4;
constexpr std::size_t kRecoveryHead = 20 + 4 + 2;
constexpr std::size_t kRecoveryTail = 4;
constexpr std::size_t kRecoveryAnswer = kRecoveryHead + 16 * kRecordSize + kRecoveryTail;

// The records of round trip `trip`: the first byte and the byte count.
std::pair<std::size_t, std::size_t> BatchOf(const std::vector<uint8_t> &bytes, std::size_t trip)
{
    const std::size_t first = std::min(bytes.size(), trip * 16 * kRecordSize);
    return {first, std::min(bytes.size() - first, 16 * kRecordSize)};
}

// The peer's side of them, until the client has had `trips` answers or
// goes away.
void ServeRoundTrips(int fd, const std::vector<uint8_t> &bytes, std::size_t trips)
{
    std::vector<uint8_t> in(kRecoveryRequest), head(kRecoveryHead, 0x5A), tail(kRecoveryTail, 0x5A);
    for (std::size_t trip = 0; trip < trips && ReadExactly(fd, in.data(), in.size()); ++trip) {
        const auto [first, size] = BatchOf(bytes, trip);
        iovec parts[] = {{head.data(), head.size()},
                         {const_cast<uint8_t *>(bytes.data() + first), size},
                         {tail.data(), tail.size()}};
        if (!WriteAllParts(fd, parts, 3))
            return;
    }
}

Measured RawRoundTrips(const BaselinePeer &peer, std::size_t trips)
{
    const int fd = peer.Connect(BaselinePeer::kRoundTrips);
    if (fd < 0)
        return {};
    std::vector<uint8_t> req(kRecoveryRequest, 1), ans(kRecoveryAnswer);
    const auto start = SteadyClock::now();
    const double cpuStart = ProcessCpuSeconds(), peerCpuStart = ProcessCpuSeconds(peer.pid());
    for (std::size_t i = 0; i < trips; ++i) {
        const std::size_t answer = kRecoveryHead + BatchOf(peer.Bytes(), i).second + kRecoveryTail;
        if (!WriteAll(fd, req.data(), req.size()) || !ReadExactly(fd, ans.data(), answer)) {
            close(fd);
            return {};
        }
        g_checkSink = g_checkSink ^ crc32_z(0, ans.data(), answer);
    }
    const Measured took{Seconds(start), ProcessCpuSeconds() - cpuStart, ProcessCpuSeconds(peer.pid()) - peerCpuStart};
    close(fd);
    return took;
}

// Time spent inside the library's recovery calls, to tell the console's
// share from the library's.
double g_libraryRecoverySeconds = 0;
std::vector<double> g_recoveryCallMicros;
decltype(&::RecoveryRecord) g_recoveryRecord = nullptr;
int32_t TARNWICK_API TimedRecoveryRecord(int32_t handle, int32_t phase, int32_t *count, TConsumeRecord *batch)
{
    const auto start = SteadyClock::now();
    const int32_t result = g_recoveryRecord(handle, phase, count, batch);
    const double took = Seconds(start);
    g_libraryRecoverySeconds += took;
    g_recoveryCallMicros.push_back(took * 1e6);
    return result;
}

// The median and the 90th percentile of `micros`.
std::pair<double, double> MedianAndP90(std::vector<double> micros)
{
    if (micros.empty())
        return {0, 0};
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 9 / 10]};
}

// The same for collection: the whole call, and the part of it spent in the
// console's progress callback (its 100 ms waits and the repaints).
double g_libraryCollectSeconds = 0;
double g_progressSeconds = 0;
int g_progressCalls = 0;
decltype(&::ReadAllRecord) g_readAllRecord = nullptr;
TReadProgressProc g_progress = nullptr;
void TARNWICK_API TimedProgress(int32_t done, int32_t total)
{
    const auto start = SteadyClock::now();
    g_progress(done, total);
    g_progressSeconds += Seconds(start);
    ++g_progressCalls;
}
int32_t TARNWICK_API TimedReadAllRecord(int32_t handle, TClockInfo *info, TReadRecordProc onRecord,
                                        TReadProgressProc onProgress)
{
    g_progress = onProgress;
    const auto start = SteadyClock::now();
    const int32_t result = g_readAllRecord(handle, info, onRecord, &TimedProgress);
    g_libraryCollectSeconds += Seconds(start);
    return result;
}

// One run of `tallydesk-cli records collect --out FILE` on the emulator,
// from its start to its end, with the CPU time it took. The program starts
// on the CPU this thread is pinned to, as a script started from here would.
Measured CliCollection(int port, const std::string &file)
{
    const std::string terminal = "127.0.0.1:" + std::to_string(port) + ":24";
    const auto start = SteadyClock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Its result line is not wanted here.
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0)
            dup2(quiet, STDOUT_FILENO);
        execl(TALLYDESK_CLI_PATH, "tallydesk-cli", "--terminal", terminal.c_str(), "records", "collect", "--out",
              file.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {Seconds(start), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Whether the program's file holds Memo1's record lines, each line as the
// page shows it.
bool SameLines(const std::string &file, const tallydesk::LogView &memo, long records)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    long n = 0;
    while (std::getline(in, line)) {
        const QByteArray shown = memo.line(n).toUtf8();
        if (n >= records || line != std::string_view(shown.constData(), static_cast<std::size_t>(shown.size()))) {
            std::fprintf(stderr, "tallydesk-cli's line %ld differs from Memo1's: %s\n", n + 1, line.c_str());
            return false;
        }
        ++n;
    }
    if (n != records)
        std::fprintf(stderr, "tallydesk-cli wrote %ld lines of %ld\n", n, records);
    return n == records;
}

template <typename T> T *Find(QWidget &window, const char *name)
{
    return window.findChild<T *>(QString::fromLatin1(name));
}

} // namespace

int main(int argc, char **argv)
{
    const long records = std::clamp(argc > 1 ? std::atol(argv[1]) : 100000L, 16L, 1000000L);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("TARNWICK_TIMEOUT_MS", "30000", 1);

    // The same records for the emulator and the baseline: a T10's store.
    RecordStore store;
    store.Generate(static_cast<std::size_t>(records), TARNWICK_MODEL_T10, 24);
    const std::vector<uint8_t> bytes(store.At(0), store.At(0) + store.Count() * kRecordSize);
    // Recovery: as many batches as the store needs, plus the empty one.
    const std::size_t trips = static_cast<std::size_t>((records + 15) / 16 + 1);
    BaselinePeer peer(bytes, trips); // forked before the window exists
    if (!peer.Start()) {
        std::fprintf(stderr, "cannot start the baseline's peer\n");
        return 1;
    }
    QApplication app(argc, argv);
    char path[] = "/tmp/records-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || !WriteAll(fd, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "cannot write the record file\n");
        return 1;
    }
    close(fd);

    tarnwick::testing::EmulatorProcess emulator;
    const bool started = emulator.Start({"--quiet", "--model", "T10", "--records", path});
    unlink(path);
    if (!started) {
        std::fprintf(stderr, "cannot start the emulator\n");
        return 1;
    }

    // Where the command line's collections go.
    char cliFile[] = "/tmp/records-bench-cli-XXXXXX";
    const int cliFd = mkstemp(cliFile);
    if (cliFd < 0) {
        std::fprintf(stderr, "cannot make the command line's file\n");
        return 1;
    }
    close(cliFd);
    struct RemoveFile {
        const char *path;
        ~RemoveFile() { unlink(path); }
    } removeCliFile{cliFile};

    QuietDialogs dialogs;
    tallydesk::setDialogs(&dialogs);
    TForm1 window;
    window.show();
    Find<QRadioButton>(window, "rbTCP")->setChecked(true);
    Find<QLineEdit>(window, "edtIP")->setText(QStringLiteral("127.0.0.1"));
    Find<QLineEdit>(window, "edtPort")->setText(QString::number(emulator.port()));
    Find<QLineEdit>(window, "edtClockId")->setText(QStringLiteral("24"));
    Find<QPushButton>(window, "btnConnect")->click();
    if (window.link() <= 0) {
        std::fprintf(stderr, "cannot connect to the emulator: %s\n", qPrintable(dialogs.last));
        return 1;
    }
    Find<QTabWidget>(window, "PageControl1")->setCurrentIndex(2);
    auto *memo = Find<tallydesk::LogView>(window, "Memo1");
    auto *log = memo->findChild<tallydesk::MemoLog *>();
    auto settle = [&] {
        log->flush();
        QCoreApplication::processEvents();
    };
    settle();

    g_readAllRecord = tallydesk::sdkTable().ReadAllRecord;
    g_recoveryRecord = tallydesk::sdkTable().RecoveryRecord;
    tallydesk::ScopedSdk restore;
    tallydesk::sdkTable().ReadAllRecord = &TimedReadAllRecord;
    tallydesk::sdkTable().RecoveryRecord = &TimedRecoveryRecord;
    std::printf("records: %ld (model T10), Memo1 shown on the offscreen platform\n", records);
    bool memoryShown = false;
    long memoryKiB = -1; // what Memo1 took in the first collection

    std::string baselineText; // the collection baseline's lines, kept as Memo1 is
    bool linesCompared = false;
    bool cliLinesCompared = false;
    bench::Guard guard;
    for (const bench::Placement &place : bench::StandardPlacements()) {
        if (!bench::PinToCpu(0, place.callerCpu) || !bench::PinToCpu(emulator.pid(), place.peerCpu) ||
            !bench::PinToCpu(peer.pid(), place.peerCpu)) {
            std::fprintf(stderr, "cannot place the processes (%s)\n", place.name);
            return 1;
        }
        // Rounds of baseline and console in turn; the fastest of each
        // counts, so that a stall of the machine in one run does not decide
        // a ratio.
        Measured rawCollect, rawRecover, cliCollect;
        ConsoleRun collect, recover;
        for (int round = 0; round < kRounds; ++round) {
            std::size_t rawLines = 0;
            rawCollect = Faster(rawCollect, RawCollection(peer, rawLines, baselineText));
            if (rawCollect.seconds < 0 || rawLines != static_cast<std::size_t>(records)) {
                std::fprintf(stderr, "collection baseline incomplete: %zu lines\n", rawLines);
                return 1;
            }
            log->clear();
            settle();
            g_libraryCollectSeconds = g_progressSeconds = 0;
            g_progressCalls = 0;
            const long rssBefore = RssKiB();
            const auto t0 = SteadyClock::now();
            const double cpu0 = ProcessCpuSeconds(), emulatorCpu0 = ProcessCpuSeconds(emulator.pid());
            Find<QPushButton>(window, "Button10")->click();
            const double clicked = Seconds(t0);
            settle();
            ConsoleRun run;
            run.measured = {Seconds(t0), ProcessCpuSeconds() - cpu0};
            run.emulatorCpu = ProcessCpuSeconds(emulator.pid()) - emulatorCpu0;
            run.librarySeconds = g_libraryCollectSeconds;
            run.progressSeconds = g_progressSeconds;
            run.progressCalls = g_progressCalls;
            run.afterLibrary = run.measured.seconds - clicked;
            if (memoryKiB < 0)
                memoryKiB = RssKiB() - rssBefore;
            const QString summary = memo->line(memo->lineCount() - 1);
            if (memo->lineCount() != records + 1 || summary != QStringLiteral("共采集数据%1条！").arg(records)) {
                std::fprintf(stderr, "collection incomplete: %s\n", qPrintable(summary));
                return 1;
            }
            if (!linesCompared) {
                // The baseline formats the lines the console shows: checked
                // once, outside the measured time.
                linesCompared = true;
                std::size_t at = 0;
                for (qsizetype i = 0; i < records; ++i) {
                    const std::size_t eol = baselineText.find('\n', at);
                    const QByteArray shown = memo->line(i).toUtf8();
                    if (eol == std::string::npos ||
                        std::string_view(baselineText).substr(at, eol - at) !=
                            std::string_view(shown.constData(), static_cast<std::size_t>(shown.size()))) {
                        std::fprintf(stderr, "line %lld differs from the baseline's: %s\n",
                                     static_cast<long long>(i + 1), shown.constData());
                        return 1;
                    }
                    at = eol + 1;
                }
            }
            collect = Faster(collect, run);
            if (!cliLinesCompared) {
                // The command line's file is checked once, in a run of its
                // own, against the lines the console's collection just
                // showed.
                cliLinesCompared = true;
                unlink(cliFile);
                if (CliCollection(emulator.port(), cliFile).seconds < 0 || !SameLines(cliFile, *memo, records)) {
                    std::fprintf(stderr, "tallydesk-cli records collect failed\n");
                    return 1;
                }
            }

            rawRecover = Faster(rawRecover, RawRoundTrips(peer, trips));
            log->clear();
            settle();
            g_libraryRecoverySeconds = 0;
            g_recoveryCallMicros.clear();
            const auto t1 = SteadyClock::now();
            const double cpu1 = ProcessCpuSeconds(), emulatorCpu1 = ProcessCpuSeconds(emulator.pid());
            Find<QPushButton>(window, "Button31")->click();
            settle();
            run = {};
            run.measured = {Seconds(t1), ProcessCpuSeconds() - cpu1};
            run.emulatorCpu = ProcessCpuSeconds(emulator.pid()) - emulatorCpu1;
            run.librarySeconds = g_libraryRecoverySeconds;
            std::tie(run.medianCallMicros, run.p90CallMicros) = MedianAndP90(g_recoveryCallMicros);
            const QString recovered = memo->line(memo->lineCount() - 1);
            if (rawRecover.seconds < 0 || recovered != QStringLiteral("补采记录完成,已获取[%1]条记录").arg(records)) {
                std::fprintf(stderr, "recovery incomplete: %s\n", qPrintable(recovered));
                return 1;
            }
            recover = Faster(recover, run);

            // The command line's collection comes last in the round: a
            // process that starts and ends between the recovery's baseline
            // and the console would change where the scheduler puts the
            // baseline's two ends. A new file each run, as a nightly
            // collection writes one.
            unlink(cliFile);
            const Measured cli = CliCollection(emulator.port(), cliFile);
            if (cli.seconds < 0) {
                std::fprintf(stderr, "tallydesk-cli records collect failed\n");
                return 1;
            }
            cliCollect = Faster(cliCollect, cli);
        }

        std::printf("%s:\n", place.name);
        // CPU: the console process against the baseline's client process,
        // each end's own work; the far ends' (the emulator's is the
        // terminal's work, which a real terminal does on its own processor)
        // are shown beside it.
        auto printCpu = [](const char *what, const ConsoleRun &console, const Measured &raw) {
            std::printf("  %-11s CPU      console %.3f s, baseline %.3f s: ratio %.2f (far ends' own: emulator %.3f s, "
                        "baseline peer %.3f s)\n",
                        what, console.measured.cpuSeconds, raw.cpuSeconds,
                        console.measured.cpuSeconds / raw.cpuSeconds, console.emulatorCpu, raw.peerCpuSeconds);
        };
        const Measured &consoleCollect = collect.measured, &consoleRecover = recover.measured;
        std::printf("  collection  console  %.3f s  %9.0f records/s  (Memo1 %ld lines)\n", consoleCollect.seconds,
                    records / consoleCollect.seconds, records + 1);
        std::printf("  collection  baseline %.3f s  %9.0f records/s  (same bytes over loopback TCP, same lines)\n",
                    rawCollect.seconds, records / rawCollect.seconds);
        std::printf("  collection  ratio    %.2f\n", consoleCollect.seconds / rawCollect.seconds);
        printCpu("collection", collect, rawCollect);
        std::printf("  collection  tallydesk-cli %.3f s  %9.0f records/s  CPU %.3f s  (records collect --out FILE, "
                    "the whole program run): ratio to the console %.2f\n",
                    cliCollect.seconds, records / cliCollect.seconds, cliCollect.cpuSeconds,
                    cliCollect.seconds / consoleCollect.seconds);
        std::printf("              console: %.3f s in ReadAllRecord, of which %.3f s in %d progress calls; "
                    "%.3f s showing the lines after it\n",
                    collect.librarySeconds, collect.progressSeconds, collect.progressCalls, collect.afterLibrary);
        std::printf("  recovery    console  %.3f s  %9.0f records/s  (%zu calls of 16)\n", consoleRecover.seconds,
                    records / consoleRecover.seconds, trips);
        std::printf("  recovery    baseline %.3f s  %9.0f records/s  "
                    "(%zu round trips, 27 B out, up to %zu B back, the records of the store)\n",
                    rawRecover.seconds, records / rawRecover.seconds, trips, kRecoveryAnswer);
        std::printf("  recovery    ratio    %.2f  (%.3f s of the console's time inside RecoveryRecord: "
                    "a call takes %.1f us, 90%% within %.1f us)\n",
                    consoleRecover.seconds / rawRecover.seconds, recover.librarySeconds, recover.medianCallMicros,
                    recover.p90CallMicros);
        printCpu("recovery", recover, rawRecover);
        guard.timeAtMost((std::string("collection, ") + place.name).c_str(), consoleCollect.seconds / rawCollect.seconds,
                         kTimeBound);
        guard.timeAtMost((std::string("recovery, ") + place.name).c_str(), consoleRecover.seconds / rawRecover.seconds,
                         kTimeBound);
        guard.timeAtMost((std::string("tallydesk-cli collection, ") + place.name).c_str(),
                         cliCollect.seconds / consoleCollect.seconds, kCliBound);
        if (!memoryShown) {
            memoryShown = true;
            std::printf("  Memo1 resident memory: %.1f MiB for %ld lines, %.0f bytes per record\n",
                        memoryKiB / 1024.0, records, memoryKiB * 1024.0 / records);
            std::printf("  the same lines into a shown log view alone (MemoLog, no link): %.3f s\n",
                        MemoAlone(baselineText));
        }
        std::fflush(stdout);
    }
    tallydesk::setDialogs(nullptr);
    return guard.exitCode();
}
