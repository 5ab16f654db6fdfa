/*
 * Keeps the folder in which emulators on this machine announce their LAN search ports.
 * RegistryFolder picks the folder. AnnouncedPorts collects the distinct ports from valid
 * "PID.PORT" names. Announcement::Publish creates the folder, removes entries of processes that no
 * longer exist, then creates its own empty entry, which the destructor unlinks. Reading and
 * publishing both require a real directory owned by the current user, and both stop after
 * kMaxAnnouncements directory entries.
 */
#include "lan/lan_registry.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::lan {
namespace {

// "PID.PORT" with both numbers in range.
bool ParseEntry(const char *name, long &pid, long &port) {
    char *end = nullptr;
    // strtol sets errno only on overflow, so a stale value would reject a good name. "123.8080"
    // gives 123 and 8080, while "123.0" and "123.80x" fail.
    errno = 0;
    pid = std::strtol(name, &end, 10);
    if (errno != 0 || end == name || *end != '.' || pid <= 0) return false;
    const char *portText = end + 1;
    port = std::strtol(portText, &end, 10);
    return errno == 0 && end != portText && *end == '\0' && port >= 1 && port <= 65535;
}

bool OwnFolder(const std::string &folder) {
    struct stat st{};
    // lstat does not follow links, so a symlink to another folder fails S_ISDIR.
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

} // namespace

std::string RegistryFolder() {
    if (const char *dir = std::getenv("TARNWICK_LAN_DIR"); dir && *dir) return dir;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/tarnwick-lan";
    return "/tmp/tarnwick-lan-" + std::to_string(::getuid());
}

std::vector<std::uint16_t> AnnouncedPorts() {
    const std::string folder = RegistryFolder();
    std::vector<std::uint16_t> ports;
    if (!OwnFolder(folder)) return ports;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return ports;
    std::set<std::uint16_t> seen;
    std::size_t read = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // Every entry counts toward the limit, including "." and ".." and unparsable names.
        if (++read > kMaxAnnouncements) break;
        long pid = 0, port = 0;
        if (!ParseEntry(entry->d_name, pid, port)) continue;
        // Only the first entry with a given port is kept.
        if (seen.insert(static_cast<std::uint16_t>(port)).second) ports.push_back(static_cast<std::uint16_t>(port));
    }
    ::closedir(dir);
    return ports;
}

Announcement::~Announcement() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool Announcement::Publish(std::uint16_t port, std::string &error) {
    const std::string folder = RegistryFolder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the search folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!OwnFolder(folder)) {
        error = "the search folder " + folder + " is not a folder of this user";
        return false;
    }
    // Entries of emulators that ended without withdrawing theirs (killed).
    if (DIR *dir = ::opendir(folder.c_str())) {
        std::vector<std::string> stale;
        std::size_t read = 0;
        while (const dirent *entry = ::readdir(dir)) {
            if (++read > kMaxAnnouncements) break;
            long pid = 0, p = 0;
            // Signal 0 only probes the process. Only ESRCH marks an entry stale, so EPERM from
            // another user's process keeps it.
            if (ParseEntry(entry->d_name, pid, p) && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                stale.push_back(folder + "/" + entry->d_name);
        }
        ::closedir(dir);
        // Unlinking waits until the directory is closed, so reading never sees it change.
        for (const std::string &path : stale) ::unlink(path.c_str());
    }
    const std::string path = folder + "/" + std::to_string(::getpid()) + "." + std::to_string(port);
    // O_NOFOLLOW refuses a symlink placed at this path, and O_TRUNC reuses an entry left with the
    // same pid and port.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot announce the search port in " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    // Set only on success, so the destructor removes only a file this call created.
    path_ = path;
    return true;
}

} // namespace tarnwick::lan
