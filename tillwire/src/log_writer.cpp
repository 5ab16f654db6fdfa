/*
 * Picks the folder of the library's daily log and appends lines to it. The executable's path, read
 * from /proc/self/exe, gives the folder and name that LogFolderFor weighs against the system
 * folders, write access, XDG_DATA_HOME and HOME. TLogWriter then builds a time-stamped line from
 * its Clock and appends it to the day's file, creating missing folders every time, all under one
 * mutex.
 */
#include "log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "common/unique_fd.h"

namespace tillwire {

namespace {

// The running executable's path ("" when it cannot be found).
std::string ExecutablePath() {
    // readlink writes no terminating zero, so the string is built from the returned length.
    char path[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) return {};
    return std::string(path, static_cast<std::size_t>(n));
}

bool UnderSystemFolder(const std::string& folder) {
    // Matches whole path levels only: /usr and /usr/local match /usr, /usrlocal does not.
    for (const std::string_view root : {"/usr", "/bin", "/sbin"}) {
        if (folder.compare(0, root.size(), root) == 0 && (folder.size() == root.size() || folder[root.size()] == '/'))
            return true;
    }
    return false;
}

bool WritableFolder(const std::string& folder) {
    struct stat st {};
    // Files can only be created in a folder with both write and search permission.
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}

// Every missing level of folder, as mkdir -p; true when it is there.
bool MakeFolders(const std::string& folder) {
    // Searching from position 1 keeps an absolute path from yielding an empty level: /a/b/c makes
    // /a, /a/b, then /a/b/c as the npos substring.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string level = folder.substr(0, slash);
        // A level that already exists is accepted, so an existing folder succeeds.
        if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

std::string ExecutableFolder() {
    const std::string exe = ExecutablePath();
    // /opt/app/bin/host gives /opt/app/bin; an executable directly under / gives "".
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return exe.substr(0, slash);
}

std::string LogFolderFor(const std::string& exeFolder, const std::string& exeName, const char* xdgDataHome,
                         const char* home) {
    // An empty folder, from an executable under /, yields /OnLineLog. E.g. folder /usr/bin, name
    // host, XDG_DATA_HOME unset and HOME /home/u give /home/u/.local/share/host/OnLineLog.
    if (exeFolder.empty() || (!UnderSystemFolder(exeFolder) && WritableFolder(exeFolder)))
        return exeFolder + "/OnLineLog";
    std::string dataHome;
    // Only absolute values count; a relative XDG_DATA_HOME falls through to HOME.
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
        dataHome = xdgDataHome;
    } else if (home != nullptr && home[0] == '/') {
        dataHome = std::string(home) + "/.local/share";
    } else {
        return exeFolder + "/OnLineLog";  // nowhere better: a failed write is only a lost line
    }
    return dataHome + "/" + exeName + "/OnLineLog";
}

std::string LibraryLogFolder() {
    const std::string exe = ExecutablePath();
    const auto slash = exe.rfind('/');
    // Without an executable path the log goes to /OnLineLog.
    if (slash == std::string::npos) return "/OnLineLog";
    return LogFolderFor(exe.substr(0, slash), exe.substr(slash + 1), std::getenv("XDG_DATA_HOME"),
                        std::getenv("HOME"));
}

TLogWriter::TLogWriter(Clock& clock, std::string folder) : clock_(clock), folder_(std::move(folder)) {}

std::string TLogWriter::FileFor(double dayCount) const {
    return folder_ + "/" + FormatDate(dayCount) + ".txt";
}

bool TLogWriter::WriteLog(std::string_view text) noexcept {
    try {
        // Held for the whole line, so lines from several threads neither interleave nor race on
        // making folders, and time stamps follow file order.
        std::lock_guard<std::mutex> lock(LogLock);
        const double now = clock_.Now();
        std::string line = FormatDateTime(now);
        line += ": ";
        line += text;
        line += "\r\n";

        // Beside the executable one level; in a data folder maybe more.
        if (!MakeFolders(folder_)) return false;
        // O_APPEND puts each line at the end even when another writer has the same file open.
        const common::UniqueFd fd(open(FileFor(now).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
        if (!fd) return false;
        bool ok = true;
        std::size_t done = 0;
        // write may take fewer bytes than asked or be interrupted; EINTR is retried and writing
        // continues from done.
        while (done < line.size()) {
            const ssize_t w = write(fd.get(), line.data() + done, line.size() - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(w);
        }
        return ok;
    } catch (...) {
        // Building the line or path can throw bad_alloc, which is reported as a failed write.
        return false;
    }
}

}  // namespace tillwire
