// How a LAN search finds the terminals emulated on this machine. Every
// running emulator answers search probes on a UDP socket of its own on
// 127.0.0.1 and announces that socket's port as an empty file named
// "PID.PORT" in one folder; a search reads the folder and probes each
// announced port on 127.0.0.1. Several emulators can run at once, each with
// its own port, and no probe ever leaves the loopback interface.
//
// The folder is TARNWICK_LAN_DIR when set, else $XDG_RUNTIME_DIR/tarnwick-lan,
// else /tmp/tarnwick-lan-UID. It must be a folder of the current user; a
// folder owned by anyone else is neither read nor written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::lan {

// Entries read from the folder by one search, at most.
inline constexpr std::size_t kMaxAnnouncements = 4096;

std::string RegistryFolder();

// The distinct ports announced in the folder, in no particular order;
// nothing when the folder is missing or not the user's own.
std::vector<std::uint16_t> AnnouncedPorts();

// One emulator's announcement, withdrawn when destroyed. Publishing also
// removes the entries of processes that no longer run.
class Announcement {
public:
    Announcement() = default;
    ~Announcement();
    Announcement(const Announcement &) = delete;
    Announcement &operator=(const Announcement &) = delete;

    bool Publish(std::uint16_t port, std::string &error);
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace tarnwick::lan
