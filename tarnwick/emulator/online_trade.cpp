/*
 * Runs online trades over UDP: a request goes to the configured trade server, and at most one
 * waits for a reply at a time. A reply is matched by source address and port, by device address
 * and, when accepted, by card number. Start sends and arms a server timer, and OnReadable hands
 * datagrams to OnDatagram, which settles the trade, may send a confirmation and calls Settled;
 * OnTimeout settles a trade that got no reply. In a flood, Settled starts the next trade with the
 * same card and amount until the deadline, tallying into flood_ instead of printing each trade.
 */
#include "online_trade.h"

#include "commands.h"
#include "server.h"
#include "terminal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::emulator {
namespace {

// Datagrams read per readiness, so a peer that sends without pause cannot
// keep standard input and the link sessions waiting.
constexpr int kReadsPerTurn = 64;

std::string EndpointText(const sockaddr_in &a) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

// Fails for any host that is not numeric IPv4 text, since inet_pton does no name lookup; the port
// is set either way.
bool ToSockaddr(const TradeEndpoint &endpoint, sockaddr_in &out) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(endpoint.port);
    return inet_pton(AF_INET, endpoint.host.c_str(), &out.sin_addr) == 1;
}

// Returns "?" for a mode value outside the enum, which the integer cast of the option can produce.
const char *ModeName(TradeMode mode) {
    switch (mode) {
    case TradeMode::Normal: return "normal";
    case TradeMode::Online: return "online";
    case TradeMode::Bookkeeping: return "bookkeeping";
    }
    return "?";
}

} // namespace

OnlineTrade::OnlineTrade(Server &server, Terminal &terminal, const Options &options)
    : server_(server), terminal_(terminal), bindPort_(options.tradePort), confirm_(options.confirm),
      timeout_(options.tradeTimeoutMs), allowLan_(options.allowLan) {
    TradeSettings &settings = terminal_.state().trade;
    settings.mode = static_cast<TradeMode>(options.tradeMode);
    settings.server = options.tradeServer;
    settings.machineNo = options.machineNo;
    // The socket lives where the link listens, so that the trade server can
    // be reached from it; an IPv6 listen address keeps it on IPv4 loopback.
    const std::string listen = options.listen == "localhost" ? "127.0.0.1" : options.listen;
    in_addr probe{};
    bindHost_ = inet_pton(AF_INET, listen.c_str(), &probe) == 1 ? listen : "127.0.0.1";
}

OnlineTrade::~OnlineTrade() {
    if (fd_) server_.Unwatch(fd_.get());  // before the socket closes
    // Cancels a pending reply timer so that its callback cannot run on a destroyed object.
    if (inFlight_) server_.Cancel(inFlight_->timer);
}

bool OnlineTrade::Open(std::string &error) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A trade port of 0 lets the kernel choose one, and getsockname below reports the real port
    // for the ready line and Status.
    local.sin_port = htons(static_cast<std::uint16_t>(bindPort_));
    inet_pton(AF_INET, bindHost_.c_str(), &local.sin_addr);
    common::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return error = std::string("trade socket: ") + std::strerror(errno), false;
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        error = "cannot bind the trade socket to " + bindHost_ + ":" + std::to_string(bindPort_) + ": " +
                std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof local;
    getsockname(fd.get(), reinterpret_cast<sockaddr *>(&local), &len);
    localEndpoint_ = EndpointText(local);
    fd_ = std::move(fd);
    server_.Watch(fd_.get(), [this] { OnReadable(); });
    const TradeSettings &settings = terminal_.state().trade;
    server_.AddReadyLine("trade udp " + localEndpoint_ + " -> " + settings.server.Text() + " mode " +
                         std::to_string(static_cast<int>(settings.mode)));
    return true;
}

void OnlineTrade::Print(const std::string &line) const { server_.Out(line); }

// Returns an empty string when a trade may start, otherwise the first reason found in this order;
// both Start and the flood command check it.
std::string OnlineTrade::CanStart() const {
    const TerminalState &state = terminal_.state();
    if (state.trade.mode != TradeMode::Online)
        return "trade mode is " + std::to_string(static_cast<int>(state.trade.mode)) + " (" +
               ModeName(state.trade.mode) + "), not 1 (online)";
    if (inFlight_) return "a trade is awaiting its reply";
    // The request's address field holds two bytes, so a device number such as 70000 is refused
    // rather than truncated.
    if (state.identity.deviceNumber > 0xFFFF)
        return "device number " + std::to_string(state.identity.deviceNumber) +
               " does not fit the two-byte trade address";
    if (!fd_) return "no trade socket";
    return {};
}

bool OnlineTrade::SendFrame(const std::vector<std::uint8_t> &frame, std::string &error) {
    sockaddr_in to{};
    const TradeEndpoint &endpoint = terminal_.state().trade.server;
    // The server endpoint is read on every send, confirmations included, so a trade-server command
    // takes effect for the next frame.
    if (!ToSockaddr(endpoint, to)) return error = "not an address: " + endpoint.host, false;
    ssize_t n;
    do {
        n = sendto(fd_.get(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
                   sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(frame.size())) {
        error = "cannot send to " + endpoint.Text() + ": " + (n < 0 ? std::strerror(errno) : "short send");
        return false;
    }
    // The sequence advances only after a complete send and wraps in four bits, so 15 becomes 0;
    // confirmations advance it too.
    sequence_ = static_cast<std::uint8_t>((sequence_ + 1) & 0x0F);
    return true;
}

std::string OnlineTrade::Start(const trade::Card &card, std::uint32_t amount, const trade::AuxBytes &aux) {
    if (std::string why = CanStart(); !why.empty()) return why;
    const TerminalState &state = terminal_.state();
    trade::TradeRequest request;
    request.address = static_cast<std::uint16_t>(state.identity.deviceNumber);
    request.machineNo = state.trade.MachineNo(state.identity.deviceNumber);
    request.card = card;
    request.aux = aux;
    request.amount = amount;
    std::string error;
    // The request carries the sequence in use before SendFrame advances it.
    if (!SendFrame(trade::EncodeTradeRequest(request, sequence_), error)) return error;
    ++counters_.sent;
    if (flood_) ++flood_->sent;
    // Each trade gets its own id, captured by its timer, so OnTimeout can tell a stale timer from
    // an earlier, settled trade apart from the current one.
    const std::uint64_t id = nextId_++;
    inFlight_ = InFlight{id, request, server_.After(timeout_, [this, id] { OnTimeout(id); })};
    // During a flood no per-trade line is printed, only the final summary.
    if (!flood_)
        Print("trade sent device=" + std::to_string(request.address) + " machine=" +
              std::to_string(request.machineNo) + " card=" + trade::CardText(card) +
              " amount=" + trade::MoneyText(amount) + " aux=" + std::to_string(aux[0]) + "," +
              std::to_string(aux[1]) + "," + std::to_string(aux[2]));
    return {};
}

void OnlineTrade::OnReadable() {
    // Room for more than the trade server ever sends, so an overlong
    // datagram is seen as such (MSG_TRUNC gives its real size).
    std::uint8_t buf[2048];
    // Reads are capped per readiness; an EINTR or a consumed queued error also uses up one of the
    // turns, and unread datagrams wait for the next readiness.
    for (int i = 0; i < kReadsPerTurn; ++i) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(fd_.get(), buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Queued errors (an ICMP "port unreachable" for an earlier send)
            // are consumed by reading them; anything else ends this turn.
            if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
            return;
        }
        // A source that is not IPv4 is skipped without being counted.
        if (from.sin_family != AF_INET) continue;
        OnDatagram(buf, static_cast<std::size_t>(n), from);
    }
}

void OnlineTrade::OnDatagram(const std::uint8_t *data, std::size_t size, const sockaddr_in &from) {
    // Counts a dropped datagram in the given counter and either tallies it for the flood or prints
    // why; it returns void, so "return ignore(...)" ends the handler.
    auto ignore = [this](std::uint64_t &counter, const std::string &why) {
        ++counter;
        if (flood_)
            ++flood_->ignored;
        else
            Print("trade ignored: " + why);
    };
    sockaddr_in server{};
    // The source must match the configured trade server in both address and port; anything else
    // counts as foreign.
    if (!ToSockaddr(terminal_.state().trade.server, server) || from.sin_addr.s_addr != server.sin_addr.s_addr ||
        from.sin_port != server.sin_port)
        return ignore(counters_.foreign, "datagram from " + EndpointText(from) + ", not the trade server");

    std::string why;
    // The length is checked before decoding, so an oversized datagram is never decoded and gets
    // its own reason.
    const auto reply = size > trade::kMaxDatagram ? std::nullopt : trade::DecodeReply(data, size, why);
    if (!reply) {
        if (size > trade::kMaxDatagram) why = "longer than " + std::to_string(trade::kMaxDatagram) + " bytes";
        return ignore(counters_.garbage, why + " (" + std::to_string(size) + " bytes)");
    }
    const std::uint32_t device = terminal_.state().identity.deviceNumber;
    if (reply->address != device)
        return ignore(counters_.garbage, "reply for device " + std::to_string(reply->address));
    const std::string outcome = reply->accepted ? "accepted serial=" + std::to_string(reply->serial)
                                                : "refused result=" + std::to_string(reply->result);
    // A reply with nothing in flight, for instance one arriving after its timeout, counts as late.
    // The card check below applies only to accepted replies, so a refusal is never compared with
    // the card.
    if (!inFlight_) return ignore(counters_.late, "late reply, " + outcome);
    if (reply->accepted && reply->card != inFlight_->request.card)
        return ignore(counters_.garbage, "reply for card " + trade::CardText(reply->card) + ", " + outcome);

    // Stopping the timer before clearing inFlight_ keeps OnTimeout from settling this trade a
    // second time.
    server_.Cancel(inFlight_->timer);
    inFlight_.reset();
    if (reply->accepted) {
        ++counters_.accepted;
        if (flood_) ++flood_->accepted;
        if (!flood_)
            Print("trade accepted serial=" + std::to_string(reply->serial) +
                  " balance=" + trade::MoneyText(reply->balance) + " extra=" + std::to_string(reply->extraValue) +
                  " card=" + trade::CardText(reply->card) + " name=" + trade::DecodeGbkLine(reply->text));
        // The confirmation carries the reply's serial and the current sequence. A failed send is
        // only printed, and the trade still counts as settled.
        if (confirm_) {
            std::string error;
            const auto frame =
                trade::EncodeConfirmation(static_cast<std::uint16_t>(device), reply->serial, sequence_);
            if (SendFrame(frame, error)) {
                ++counters_.confirmed;
                if (flood_) ++flood_->confirmed;
                if (!flood_) Print("trade confirmed serial=" + std::to_string(reply->serial));
            } else if (!flood_) {
                Print("trade confirm failed serial=" + std::to_string(reply->serial) + ": " + error);
            }
        } else if (!flood_) {
            Print("trade unconfirmed serial=" + std::to_string(reply->serial) + " (confirm off)");
        }
    } else {
        ++counters_.refused;
        if (flood_)
            ++flood_->refused;
        else
            Print("trade refused result=" + std::to_string(reply->result) +
                  " message=" + trade::DecodeGbkLine(reply->text));
    }
    // Reached for accepted and refused replies alike, so a flood keeps going after a refusal.
    Settled();
}

void OnlineTrade::OnTimeout(std::uint64_t id) {
    // With nothing in flight or a different id, the trade was already settled by a reply and this
    // timer is stale.
    if (!inFlight_ || inFlight_->id != id) return;
    inFlight_.reset();
    ++counters_.timeouts;
    if (flood_)
        ++flood_->timeouts;
    else
        Print("trade timeout ms=" + std::to_string(timeout_.count()));
    Settled();
}

void OnlineTrade::Settled() {
    if (!flood_) return;
    // The deadline is checked only between trades, so a trade already in flight when it passes
    // still runs to its reply or timeout.
    if (SteadyClock::now() >= flood_->end) return FinishFlood({});
    // A refusal from Start, such as the mode having been changed away from online or a failed
    // send, ends the flood with that reason.
    if (std::string why = Start(flood_->card, flood_->amount, {}); !why.empty()) FinishFlood(why);
}

void OnlineTrade::FinishFlood(const std::string &why) {
    // Copies the tallies and clears flood_ first, so the summary prints outside flood mode and no
    // further trade is chained.
    const Flood f = *flood_;
    flood_.reset();
    if (!why.empty()) Print("flood stopped: " + why);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - f.start).count();
    // The rate counts settled replies only, accepted plus refused, without timeouts: 90 accepted
    // and 10 refused over 20 seconds give 5.0 per second.
    const double perSecond = seconds > 0 ? static_cast<double>(f.accepted + f.refused) / seconds : 0.0;
    char tail[64];
    std::snprintf(tail, sizeof tail, " seconds=%.2f per_second=%.1f", seconds, perSecond);
    Print("flood done sent=" + std::to_string(f.sent) + " accepted=" + std::to_string(f.accepted) +
          " refused=" + std::to_string(f.refused) + " timeout=" + std::to_string(f.timeouts) +
          " confirmed=" + std::to_string(f.confirmed) + " ignored=" + std::to_string(f.ignored) + tail);
}

// Builds the single status line shown by the console, including every counter.
std::string OnlineTrade::Status() const {
    const TerminalState &state = terminal_.state();
    const auto &c = counters_;
    std::string text = "trade mode " + std::to_string(static_cast<int>(state.trade.mode)) + " (" +
                       ModeName(state.trade.mode) + "), server " + state.trade.server.Text() + ", udp " +
                       localEndpoint_ + ", machine " +
                       std::to_string(state.trade.MachineNo(state.identity.deviceNumber)) + ", confirm " +
                       (confirm_ ? "on" : "off") + ", reply deadline " + std::to_string(timeout_.count()) +
                       " ms, sent " + std::to_string(c.sent) + ", accepted " + std::to_string(c.accepted) +
                       ", refused " + std::to_string(c.refused) + ", confirmed " + std::to_string(c.confirmed) +
                       ", timeouts " + std::to_string(c.timeouts) + ", late " + std::to_string(c.late) +
                       ", garbage " + std::to_string(c.garbage) + ", foreign " + std::to_string(c.foreign);
    text += inFlight_ ? ", awaiting reply for card " + trade::CardText(inFlight_->request.card) : ", idle";
    if (flood_) text += ", flooding";
    return text;
}

void OnlineTrade::AddCommands(Console &console) {
    console.AddStatusLine([this] { return Status(); });

    console.Add("swipe", "swipe CARD AMOUNT [AUX1 AUX2 AUX3]",
                "online trade: send a trade request (CARD 1..16 hex digits, AMOUNT cents or yuan like 12.50)",
                [this](const std::vector<std::string> &args) {
                    auto refuse = [this](const std::string &why) { Print("swipe refused: " + why); };
                    // Accepts two arguments, or five with the three aux bytes; any other count is
                    // refused.
                    if (args.size() != 2 && args.size() != 5)
                        return refuse("usage: swipe CARD AMOUNT [AUX1 AUX2 AUX3]");
                    const auto card = trade::ParseCard(args[0]);
                    if (!card) return refuse("card must be 1 to 16 hexadecimal digits: " + args[0]);
                    const auto amount = trade::ParseAmount(args[1]);
                    if (!amount)
                        return refuse("amount must be cents 0..4294967295 or yuan with at most two decimals: " +
                                      args[1]);
                    trade::AuxBytes aux{};
                    // With five arguments i runs from 0 to 2 and reads args[2] to args[4]; with
                    // two the loop is skipped and every aux byte stays zero.
                    for (std::size_t i = 0; i + 2 < args.size(); ++i) {
                        long v = 0;
                        if (!ParseInt(args[i + 2], 0, 255, v)) return refuse("aux bytes are 0..255: " + args[i + 2]);
                        aux[i] = static_cast<std::uint8_t>(v);
                    }
                    // This is checked after parsing, so a malformed command reports its argument
                    // error first.
                    if (flood_) return refuse("a flood is running");
                    if (std::string why = Start(*card, *amount, aux); !why.empty()) refuse(why);
                });
    console.Add("flood", "flood SECONDS [CARD] [AMOUNT] | stop",
                "online trade: swipe again as soon as each trade is settled, then print a summary",
                [this](const std::vector<std::string> &args) {
                    auto refuse = [this](const std::string &why) { Print("flood refused: " + why); };
                    if (args.size() == 1 && args[0] == "stop") {
                        if (!flood_) return refuse("no flood is running");
                        // Moving the deadline to now makes the next Settled finish the flood; with
                        // nothing in flight it finishes at once.
                        flood_->end = SteadyClock::now();
                        if (!inFlight_) return FinishFlood({});
                        return Print("flood stopping");
                    }
                    double seconds = 0;
                    // SECONDS must be above 0 and at most 86400.
                    if (args.empty() || args.size() > 3 || !ParseDouble(args[0], seconds) || seconds <= 0 ||
                        seconds > 86400)
                        return refuse("usage: flood SECONDS [CARD] [AMOUNT] (SECONDS 0..86400) or flood stop");
                    // Card and amount default to the texts "1" and "100", parsed as if they had
                    // been typed.
                    const auto card = trade::ParseCard(args.size() > 1 ? args[1] : "1");
                    if (!card) return refuse("card must be 1 to 16 hexadecimal digits: " + args[1]);
                    const auto amount = trade::ParseAmount(args.size() > 2 ? args[2] : "100");
                    if (!amount)
                        return refuse("amount must be cents 0..4294967295 or yuan with at most two decimals: " +
                                      args[2]);
                    if (flood_) return refuse("a flood is running");
                    if (std::string why = CanStart(); !why.empty()) return refuse(why);
                    Flood f;
                    f.start = SteadyClock::now();
                    f.end = f.start + std::chrono::duration_cast<SteadyClock::duration>(
                                          std::chrono::duration<double>(seconds));
                    f.card = *card;
                    f.amount = *amount;
                    // flood_ is set before the first Start so that this trade is tallied in the
                    // flood and not printed.
                    flood_ = f;
                    Print("flood started seconds=" + args[0] + " card=" + trade::CardText(*card) +
                          " amount=" + trade::MoneyText(*amount));
                    if (std::string why = Start(f.card, f.amount, {}); !why.empty()) FinishFlood(why);
                });
    console.Add("confirm", "confirm [on|off]", "online trade: confirm accepted trades or not",
                [this](const std::vector<std::string> &args) {
                    // With no argument the current setting is only printed.
                    if (args.size() == 1 && (args[0] == "on" || args[0] == "off"))
                        confirm_ = args[0] == "on";
                    else if (!args.empty())
                        return Print("usage: confirm [on|off]");
                    Print(std::string("confirm ") + (confirm_ ? "on" : "off"));
                });
    console.Add("trade-mode", "trade-mode [0|1|2]", "0 normal, 1 online trade, 2 bookkeeping",
                [this](const std::vector<std::string> &args) {
                    TradeSettings &settings = terminal_.state().trade;
                    long n = 0;
                    // The mode must lie in 0..kTradeModeLast; with no argument it is only printed.
                    if (args.size() == 1 && ParseInt(args[0], 0, kTradeModeLast, n))
                        settings.mode = static_cast<TradeMode>(n);
                    else if (!args.empty())
                        return Print("usage: trade-mode [0|1|2]");
                    Print("trade mode " + std::to_string(static_cast<int>(settings.mode)) + " (" +
                          ModeName(settings.mode) + ")");
                });
    console.Add("trade-server", "trade-server [ADDR:PORT]", "where trade requests go (numeric IPv4)",
                [this](const std::vector<std::string> &args) {
                    TradeSettings &settings = terminal_.state().trade;
                    if (args.size() > 1) return Print("usage: trade-server [ADDR:PORT]");
                    if (args.size() == 1) {
                        std::string error;
                        TradeEndpoint endpoint;
                        // The endpoint is parsed with allowLan_, and the setting changes only when
                        // parsing succeeds.
                        if (!ParseTradeEndpoint(args[0], allowLan_, endpoint, error))
                            return Print("trade-server: " + error);
                        settings.server = endpoint;
                    }
                    Print("trade server " + settings.server.Text());
                });
    console.Add("machine-no", "machine-no [N|auto]",
                "machine number in trade requests (auto: low byte of the device number)",
                [this](const std::vector<std::string> &args) {
                    TradeSettings &settings = terminal_.state().trade;
                    long n = 0;
                    if (args.size() == 1 && args[0] == "auto")
                        settings.machineNo.reset();
                    else if (args.size() == 1 && ParseInt(args[0], 0, 255, n))
                        settings.machineNo = static_cast<std::uint8_t>(n);
                    else if (!args.empty())
                        return Print("usage: machine-no [N|auto] (N 0..255)");
                    Print("machine number " +
                          std::to_string(settings.MachineNo(terminal_.state().identity.deviceNumber)));
                });
    console.Add("trade-timeout", "trade-timeout [MS]", "how long a trade waits for its reply",
                [this](const std::vector<std::string> &args) {
                    long n = 0;
                    // The new deadline applies from the next Start, since each timer is armed when
                    // its request is sent.
                    if (args.size() == 1 && ParseInt(args[0], 1, 600000, n))
                        timeout_ = std::chrono::milliseconds(n);
                    else if (!args.empty())
                        return Print("usage: trade-timeout [MS] (1..600000)");
                    Print("reply deadline " + std::to_string(timeout_.count()) + " ms");
                });
}

} // namespace tarnwick::emulator
