// The upload listener of the stand-in library (StartUpLoad, StopUpLoad):
// terminals connect to it on their own and send their login, their state
// and their records on the terminal link's frames (docs/terminal-link.md,
// "Upload"). One thread accepts connections and one thread serves each
// connected terminal; the host's callbacks run on those threads.
//
// Nothing is lost on the way: a record is acknowledged to its terminal only
// when the record callback has returned with its reply byte set, so a
// terminal resends what the host did not take. A record that was taken but
// whose acknowledgement did not reach the terminal (the connection broke,
// the listener stopped) is acknowledged again without being handed to the
// host a second time: the listener remembers, per serial number and
// numbering, the next record number it expects.
//
// A peer that does not speak the protocol is closed at once and never
// reaches the host: noise or a damaged frame, an unknown command, a payload
// of the wrong shape, records before a login, a login that does not come
// within the silence limit, or a frame that stays cut in the middle for
// that long.
//
// A terminal whose connection is dropped, for whatever reason (it closed
// it, it fell silent in the middle of a frame, it broke the protocol, the
// listener stopped), is reported offline through the state callback, once:
// not when its last report on that connection was offline already, nor
// when it has logged in on a newer connection since.
#pragma once

#include "common/unique_fd.h"

#include <tarnwick.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {

class UploadSession;

struct UploadCallbacks {
    TOnUploadLogin login = nullptr;
    TOnUploadState state = nullptr;
    TOnUploadRecords records = nullptr;  // records as records...
    TOnUploadText text = nullptr;        // ...or each record as one text
};

class UploadListener {
public:
    static UploadListener &Instance();

    // Listens on the port (1..65535) of 127.0.0.1, or of every address when
    // TARNWICK_ALLOW_LAN=1. A listener already running is stopped first.
    // False when the port is out of range or cannot be bound.
    bool Start(int port);
    // Closes the listening socket and every connection and waits for the
    // listener's threads; callbacks running now finish first. Must not be
    // called from inside a callback.
    void Stop();
    void SetCallbacks(const UploadCallbacks &callbacks);

    // The port listened on, 0 when stopped.
    int Port() const { return port_.load(); }

    ~UploadListener();

private:
    struct Peer;
    // Per serial number: which numbering the terminal uses (boot) and the
    // number of the next record the host has not taken yet. Records of one
    // terminal reach the host one frame at a time, even from two
    // connections.
    struct Serial {
        std::mutex delivering;
        std::uint32_t boot = 0;
        std::uint32_t next = 0;
        bool known = false;
        // Orders a login against the offline report of an older connection.
        std::mutex presence;
        std::uint64_t connection = 0;  // the peer this serial logged in on last
    };

    void AcceptLoop();
    // Answers the peer's frames until its connection is to be dropped.
    void Serve(Peer &peer, UploadSession &session);
    void ReapFinished();
    UploadCallbacks Callbacks();
    std::shared_ptr<Serial> SerialState(const std::string &serial);

    friend class UploadSession;

    std::mutex lifecycle_;  // Start and Stop, one at a time
    common::UniqueFd listenFd_;
    common::UniqueFd wakeFd_;  // readable once the listener is stopping
    std::thread acceptThread_;
    std::atomic<int> port_{0};

    std::mutex peersMutex_;
    std::vector<std::unique_ptr<Peer>> peers_;
    std::uint64_t lastPeerId_ = 0;  // the accepting thread's

    std::mutex callbacksMutex_;
    UploadCallbacks callbacks_;

    std::mutex serialsMutex_;
    std::map<std::string, std::shared_ptr<Serial>> serials_;
};

// How long a peer may stay silent before its login, or leave a frame cut in
// the middle: 10 s, or TARNWICK_UPLOAD_SILENCE_MS (1 to 600000).
int UploadSilenceMs();

} // namespace tarnwick
