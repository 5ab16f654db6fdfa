// Setting the clock of a fleet with tallydesk-cli: `clock set now` on N
// emulated terminals (50 by default) in one run of the program, beside the
// same command on one of them, the baseline. Every terminal answers each
// request 20 ms late, as one behind a TCP-to-RS485 converter does; without
// that, a loopback emulator answers so fast that a fleet worked on one
// terminal after the other would take hardly longer than one terminal.
// The program runs as a process, start to exit, alternating for several
// rounds; the fastest of each counts. The fleet runs with --jobs N, every
// terminal at once on its own link, so its time must stay within three
// times that of one terminal. The same fleet with the default --jobs 16 (in
// waves of 16) and with --jobs 1 (one after the other) is timed too, for
// comparison only.
//
//   cli_fleet [--terminals N] [--rounds N] [--delay MS]   (default 50, 5, 20)
//
// Everything runs on 127.0.0.1.

#include "common/guard.h"
#include "emulator_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using tarnwick::testing::EmulatorProcess;

namespace {

struct Run {
    int exitCode = -1;
    double seconds = 0;
    int okLines = 0; // terminals the program reported as set
};

int countOkLines(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    int ok = 0;
    while (std::getline(in, line))
        if (line.find("  ok  clock set to ") != std::string::npos)
            ++ok;
    return ok;
}

// Runs the program with the arguments, standard output into `outPath`,
// and times it from start to exit.
Run runCli(const std::vector<std::string> &args, const std::string &outPath)
{
    std::vector<char *> argv;
    std::string program = TALLYDESK_CLI_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string &arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        std::fprintf(stderr, "cli_fleet: cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.okLines = countOkLines(outPath);
    return run;
}

int argument(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    const int fleetSize = argument(argc, argv, "--terminals", 50);
    const int rounds = argument(argc, argv, "--rounds", 5);
    const int delayMs = argument(argc, argv, "--delay", 20);
    if (fleetSize < 1 || rounds < 1 || delayMs < 0) {
        std::fprintf(stderr, "usage: cli_fleet [--terminals N] [--rounds N] [--delay MS]\n");
        return 2;
    }
    // The terminals come from the command line only.
    unsetenv("TALLYDESK_TERMINAL");

    char folderTemplate[] = "/tmp/cli_fleet.XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("cli_fleet: mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;
    const std::string terminalsFile = folder + "/fleet.txt";
    const std::string outFile = folder + "/out.txt";

    std::printf("starting %d emulated terminals, each answering %d ms late\n", fleetSize, delayMs);
    std::fflush(stdout);
    std::vector<std::unique_ptr<EmulatorProcess>> emulators;
    std::vector<std::string> names;
    {
        std::ofstream list(terminalsFile);
        for (int i = 0; i < fleetSize; ++i) {
            auto emulator = std::make_unique<EmulatorProcess>();
            const int id = 1 + i;
            if (!emulator->Start({"--quiet", "--clock-id", std::to_string(id)})) {
                std::fprintf(stderr, "cli_fleet: emulator %d did not start\n", i);
                return 1;
            }
            const std::string delay = "delay " + std::to_string(delayMs);
            if (!emulator->Command(delay, delay + " ms")) {
                std::fprintf(stderr, "cli_fleet: emulator %d did not take \"%s\"\n", i, delay.c_str());
                return 1;
            }
            names.push_back("127.0.0.1:" + std::to_string(emulator->port()) + ":" + std::to_string(id));
            list << names.back() << '\n';
            emulators.push_back(std::move(emulator));
        }
    }

    const std::vector<std::string> one = {"--terminal", names.front(), "clock", "set", "now"};
    const auto fleetWith = [&](int jobs) {
        return std::vector<std::string>{"--jobs", std::to_string(jobs), "--terminals", terminalsFile,
                                        "clock", "set", "now"};
    };
    const std::vector<std::string> atOnce = fleetWith(std::min(fleetSize, 1024));
    const std::vector<std::string> inWaves = fleetWith(16);
    const std::vector<std::string> inSequence = fleetWith(1);
    double bestOne = 1e300, bestAtOnce = 1e300, bestInWaves = 1e300, bestInSequence = 1e300;
    bool everyRunSetEveryTerminal = true;
    const auto check = [&](const char *what, const Run &run, int terminals) {
        if (run.exitCode == 0 && run.okLines == terminals)
            return;
        std::printf("  %s: exit %d, %d of %d terminals set\n", what, run.exitCode, run.okLines, terminals);
        everyRunSetEveryTerminal = false;
    };
    for (int round = 0; round < rounds; ++round) {
        const Run single = runCli(one, outFile);
        check("one terminal", single, 1);
        const Run all = runCli(atOnce, outFile);
        check("all at once", all, fleetSize);
        const Run waves = runCli(inWaves, outFile);
        check("--jobs 16", waves, fleetSize);
        const Run sequence = runCli(inSequence, outFile);
        check("--jobs 1", sequence, fleetSize);
        std::printf("round %d: one terminal %.3f s; %d terminals: all at once %.3f s, --jobs 16 %.3f s, "
                    "--jobs 1 %.3f s\n",
                    round + 1, single.seconds, fleetSize, all.seconds, waves.seconds, sequence.seconds);
        std::fflush(stdout);
        bestOne = std::min(bestOne, single.seconds);
        bestAtOnce = std::min(bestAtOnce, all.seconds);
        bestInWaves = std::min(bestInWaves, waves.seconds);
        bestInSequence = std::min(bestInSequence, sequence.seconds);
    }

    for (auto &emulator : emulators)
        emulator->Stop();
    std::remove(terminalsFile.c_str());
    std::remove(outFile.c_str());
    rmdir(folder.c_str());

    const double ratio = bestAtOnce / bestOne;
    std::printf("clock set now, fastest of %d rounds: one terminal %.3f s, %d terminals at once %.3f s, "
                "ratio %.2f\n",
                rounds, bestOne, fleetSize, bestAtOnce, ratio);
    std::printf("for comparison: --jobs 16 %.3f s (ratio %.2f), --jobs 1 %.3f s (ratio %.2f)\n", bestInWaves,
                bestInWaves / bestOne, bestInSequence, bestInSequence / bestOne);
    bench::Guard guard;
    guard.holds("every run set every terminal", everyRunSetEveryTerminal);
    guard.timeAtMost("fleet clock set / one terminal", ratio, 3.0);
    return guard.exitCode();
}
