/*
 * Runs the tarnwick-terminal binary at TARNWICK_TERMINAL_PATH as a child process for tests, with
 * its standard output and standard error going to one temporary file that Output rereads on each
 * call. Start spawns it on port 0 with a pipe as standard input, waits for "ready", then parses
 * the listening, pty and trade udp lines for its ports and pty path. Command writes to that pipe
 * and waits only for text printed after the write. Stop closes the input and sends SIGTERM,
 * falling back to Kill; the destructor stops the child and removes the file. Free-standing helpers
 * bind loopback sockets on ports the system picks.
 */
#include "emulator_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace tarnwick::testing {
namespace {

std::string TempPath() {
    char templ[] = "/tmp/tarnwick-terminal-XXXXXX";
    // mkstemp creates the file under a unique name; the descriptor is closed at once because the
    // child reopens the file by path.
    const int fd = mkstemp(templ);
    if (fd >= 0) close(fd);
    return templ;
}

// Builds argv as the terminal path followed by `args`. Standard input is either a copy of
// `stdinFd` or `inputPath` opened read-only, and both output streams go to `outPath`. Returns the
// child's pid, or -1 when the spawn fails.
int Spawn(const std::vector<std::string> &args, int stdinFd, const std::string &outPath,
          const char *inputPath = "/dev/null") {
    std::vector<std::string> all{TARNWICK_TERMINAL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath, O_RDONLY, 0);
    // Opened without O_CREAT, so the file must already exist, which TempPath ensures; O_TRUNC
    // empties it for this run.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
    // Must follow the open above: standard error becomes a copy of the just-opened standard
    // output, so both streams interleave in one file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value rather than errno, so pid is reset to
    // -1 for callers that test pid < 0.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

EmulatorProcess::~EmulatorProcess() {
    Stop();
    // outPath_ is empty only when Start never ran, so there is no file to remove.
    if (!outPath_.empty()) unlink(outPath_.c_str());
}

bool EmulatorProcess::Start(const std::vector<std::string> &extra) {
    outPath_ = TempPath();
    int fds[2];
    // Close-on-exec keeps the write end out of the child. The read end reaches the child only
    // through the dup2 file action, which yields a descriptor without that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args{"--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = Spawn(args, fds[0], outPath_);
    // After this the child holds the only read end, and closing stdinFd_ gives it end of input.
    close(fds[0]);
    stdinFd_ = fds[1];
    // Waits up to the default 10 s. On failure pid_ may still name a running child, which Stop in
    // the destructor ends.
    if (pid_ < 0 || !WaitForOutput("ready\n")) return false;
    std::istringstream lines(Output());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("listening ", 0) == 0) port_ = std::atoi(line.substr(line.rfind(':') + 1).c_str());
        if (line.rfind("pty ", 0) == 0) ptyPath_ = line.substr(4);
        if (line.rfind("trade udp ", 0) == 0) {
            const std::string local = line.substr(10, line.find(' ', 10) - 10);
            tradePort_ = std::atoi(local.substr(local.rfind(':') + 1).c_str());
        }
    }
    // Only the listening port decides success; the pty and trade lines may be absent.
    return port_ > 0;
}

// Rereads the whole file each time, so the cost grows with everything printed so far.
std::string EmulatorProcess::Output() const { return outPath_.empty() ? std::string() : ReadFile(outPath_); }

bool EmulatorProcess::WaitForOutput(const std::string &text, std::chrono::milliseconds timeout,
                                    std::size_t from) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string output = Output();
        // Polls every 5 ms and looks only for `text` starting at or after byte `from`.
        if (output.size() > from && output.find(text, from) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool EmulatorProcess::Command(const std::string &line, const std::string &expect) {
    const std::string text = line + "\n";
    // Taken before the write, so whatever answers this command lands after `from`, and earlier
    // output cannot satisfy `expect`.
    const std::size_t from = Output().size();
    // A short write counts as failure, as does input that was already closed.
    if (stdinFd_ < 0 || write(stdinFd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    // With no `expect`, this returns right after the write without waiting.
    return expect.empty() || WaitForOutput(expect, std::chrono::seconds(10), from);
}

void EmulatorProcess::CloseInput() {
    if (stdinFd_ >= 0) close(stdinFd_);
    stdinFd_ = -1;
}

void EmulatorProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaps the child so no zombie is left and pid_ can be cleared.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int EmulatorProcess::Stop() {
    // Closing input first lets a child that exits on end of input do so alongside the SIGTERM.
    if (stdinFd_ >= 0) {
        close(stdinFd_);
        stdinFd_ = -1;
    }
    // A pid of 0 or less means the child was never started or was already reaped.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    // 500 polls of 10 ms give the child about 5 s to exit before SIGKILL.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A child ended by a signal, not by exit, also yields -1.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return -1;
}

// Waits for the child without any time limit, then reads its combined output and removes the file.
int RunEmulator(const std::vector<std::string> &args, std::string &output, const std::string &inputPath) {
    const std::string path = TempPath();
    const int pid = Spawn(args, -1, path, inputPath.c_str());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    output = ReadFile(path);
    unlink(path.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

int BindLoopback(int type, int *port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    *port = 0;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

int ListenOnLoopbackTcp(int *port) {
    const int fd = BindLoopback(SOCK_STREAM, port);
    // Backlog of 4 pending connections.
    if (fd >= 0) listen(fd, 4);
    return fd;
}

int BindLoopbackUdp(int *port) { return BindLoopback(SOCK_DGRAM, port); }

// The socket is closed before returning, so the port was free only at that moment and another
// process may take it before the caller binds it.
int FreeLoopbackTcpPort() {
    int port = 0;
    const int fd = ListenOnLoopbackTcp(&port);
    if (fd >= 0) close(fd);
    return port;
}

int FreeLoopbackUdpPort() {
    int port = 0;
    const int fd = BindLoopbackUdp(&port);
    if (fd >= 0) close(fd);
    return port;
}

} // namespace tarnwick::testing
