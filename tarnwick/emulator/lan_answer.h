// The emulator's answer to a LAN search (lan/lan_registry.h): a UDP socket
// on 127.0.0.1 whose port is announced in the search folder while the
// emulator runs. A probe is answered with the terminal's model, device
// number and the address and port of its link; anything else that arrives
// is dropped, and peers beyond loopback are not answered unless --allow-lan.
#pragma once

#include "common/unique_fd.h"
#include "lan/lan_registry.h"
#include "options.h"

#include <cstdint>
#include <string>

namespace tarnwick::emulator {

class Server;
class Terminal;

class LanAnswer {
public:
    LanAnswer(Server &server, Terminal &terminal, const Options &options);
    ~LanAnswer();
    LanAnswer(const LanAnswer &) = delete;
    LanAnswer &operator=(const LanAnswer &) = delete;

    // Binds the socket, joins the server's loop and announces the port. A
    // search folder that cannot be used only leaves the terminal unfound.
    bool Open(std::string &error);
    std::uint16_t port() const { return port_; }

private:
    void OnReadable();

    Server &server_;
    Terminal &terminal_;
    bool allowLan_ = false;
    common::UniqueFd fd_;
    std::uint16_t port_ = 0;
    lan::Announcement announcement_;
};

} // namespace tarnwick::emulator
