/*
 * Turns the command line into an Options value, and supplies the usage text and the number, model
 * and endpoint parsers that the standard-input commands reuse. ParseOptions walks the arguments
 * once and overwrites fields as it goes, so a repeated option keeps its last value. The two
 * endpoint options are only stored during the walk and checked afterwards, because whether a
 * non-loopback address is allowed depends on --allow-lan, which may come later. Every failure
 * returns false with a message in error and leaves out partly filled.
 */
#include "options.h"

#include "common/loopback.h"

#include <tarnwick.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tarnwick::emulator {

// Returned as one static raw string, which the caller prints as it is. Server::Run prints the pty
// and listening lines, then its readyLines_, then ready, which is the order this text promises.
const char *HelpText() {
    return R"(Usage: tarnwick-terminal [options]

Emulates one card terminal on the terminal link, for the console and for
tests. It listens on TCP (and, with --pty, on a serial pseudo-terminal),
answers the calls of libTarnwick.so, and reads commands from standard input.

Options:
  --listen ADDR        address to listen on (default 127.0.0.1); any address
                       outside 127.0.0.0/8 and ::1 needs --allow-lan
  --port N             TCP port (default 4001); 0 picks a free port
  --pty                also create a serial pseudo-terminal; point the
                       library at it with TARNWICK_COM<n>=<path>
  --clock-id N         device number (default 24)
  --model Tnn          model designation T01..T22 or its code (default T06)
  --firmware X         firmware version (default 3.5)
  --reader-type N      reader type (default 1)
  --phone-pay 0|1      phone payment supported (default 1)
  --card-format N      card format (default 0)
  --records FILE       load the record store from FILE: TConsumeRecords
                       (658 bytes each) back to back; a file of any other
                       size is refused
  --allow-lan          accept peers, listen and trade-server addresses
                       beyond loopback
  --trade-mode N       0 normal, 1 online trade, 2 bookkeeping (default 0)
  --trade-server A:P   where trade requests go (default 127.0.0.1:8002);
                       numeric IPv4; beyond loopback needs --allow-lan
  --trade-port N       local UDP port the requests are sent from and the
                       replies come back to (default 0: any free port)
  --machine-no N       machine number in trade requests, 0..255 (default:
                       low byte of the device number)
  --trade-timeout-ms N how long a trade waits for its reply (default 3000)
  --no-confirm         do not confirm accepted trades
  --list-capacity N    name-list entries the terminal can hold, deleted
                       ones included (default 100000)
  --list-format TEXT   the list format text the terminal reports
  --serial TEXT        serial number sent when logging in to the upload
                       listener, 1..17 bytes (default: TW, the model code
                       in 2 digits and the device number in 8)
  --upload-to A:P      upload from the start, to this listener (numeric
                       IPv4; beyond loopback needs --allow-lan)
  --mute               start without answering (see "unmute")
  --quiet              do not print each request
  --help               this text
  --version            print the version and exit

When ready it prints, one per line and in this order:
  pty /dev/pts/N           (with --pty) the serial device path
  listening ADDR:PORT      the TCP endpoint, with the port actually bound
  trade udp ADDR:PORT -> SERVER:PORT mode N
                           the UDP socket of online trade (the port the
                           console registers for this terminal), the trade
                           server and the trade mode
  lan search udp 127.0.0.1:PORT in FOLDER
                           where it answers LAN searches; the port is
                           announced in FOLDER (TARNWICK_LAN_DIR, else
                           $XDG_RUNTIME_DIR/tarnwick-lan, else
                           /tmp/tarnwick-lan-UID) while it runs
  ready
Standard output is line-buffered; a program that starts the emulator should
keep reading it or send it to a file.

Commands on standard input ("help" lists them): status, clock,
clock set YYYY-MM-DD HH:MM:SS, clock sync, id N, model Tnn, firmware X,
mute, unmute, delay MS, drop, quit, records FILE, gen-records N,
clear-records, fail recovery PHASE N, fail collect N, and for online trade
swipe, flood, confirm, trade-mode, trade-server, machine-no, trade-timeout,
and for the name lists gen-names, del-name, names, clear-names, list-format,
for the trade settings work-model, card-read-type, qr-factor. End of input
does not stop the emulator; "quit", SIGINT or SIGTERM do.

Online trade (trade mode 1): "swipe CARD AMOUNT [AUX1 AUX2 AUX3]" sends one
trade request (CARD: 1..16 hexadecimal digits; AMOUNT: cents, or yuan with
a decimal point such as 12.50) and prints, one line each:
  trade sent device=N machine=N card=HEX16 amount=Y.YY aux=A,B,C
  trade accepted serial=N balance=Y.YY extra=N card=HEX16 name=TEXT
  trade confirmed serial=N         (or: trade unconfirmed serial=N (confirm off))
  trade refused result=N message=TEXT
  trade timeout ms=N
"flood SECONDS [CARD] [AMOUNT]" swipes again as soon as each trade is
settled and ends with
  flood done sent=N accepted=N refused=N timeout=N confirmed=N ignored=N seconds=S per_second=R
Upload: the terminal uploads to the address that SetRemoteIP stored (or
--upload-to, or "upload-on A:P"): it logs in with its serial number, reports
its state, and sends its records, resending what the listener did not
acknowledge, also after a reconnection. "upload N" swipes N times: the
records go into the record store and are sent; "upload-store" sends every
record of the store (those of --records FILE, say); "upload-flood SECONDS"
makes records as fast as they are acknowledged, without storing them. It
prints
  upload connected ADDR:PORT
  upload login serial=S boot=B reply=R
  upload record seq=N card=C serial=S time=T amount=A balance=B count=N
         type=N subsidy-count=N subsidy=N  (one line, for each record queued
                                            by "upload" and "upload-store")
  upload sent seq=A..B
  upload acked seq=A..B pending=N    (what the listener took)
  upload disconnected (WHY) pending=N
  upload flood done made=N acked=N seconds=S per_second=R
One emulator is one terminal; run several processes (each with its own
--clock-id and port) for several terminals.
)";
}

// Accepts only a whole base-10 number within [min, max]. errno is cleared first so that an ERANGE
// from strtol is caught, and *end must be the terminator, so trailing text is refused. With min 0
// and max 65535, "4001" gives 4001, while "4001x", "70000" and "" give false and leave out
// unchanged. strtol itself skips leading white space and takes a sign, so " +5" passes.
bool ParseInt(const std::string &text, long min, long max, long &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

// The whole text must be consumed and the result must be finite. strtod reads "inf" and "nan",
// which isfinite then refuses, so "--firmware inf" fails. "3.5" gives 3.5, and "3.5a" gives false.
bool ParseDouble(const std::string &text, double &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// A designation known to TarnwickModelCode comes first. A zero result from it falls back to a
// plain number, which must lie between TARNWICK_MODEL_FIRST and TARNWICK_MODEL_LAST. On failure,
// code is left untouched.
bool ParseModel(const std::string &text, std::int32_t &code) {
    if (const std::int32_t c = TarnwickModelCode(text.c_str()); c != 0) {
        code = c;
        return true;
    }
    long v = 0;
    if (!ParseInt(text, TARNWICK_MODEL_FIRST, TARNWICK_MODEL_LAST, v)) return false;
    code = static_cast<std::int32_t>(v);
    return true;
}

bool ParseTradeEndpoint(const std::string &text, bool allowLan, TradeEndpoint &out, std::string &error) {
    const auto colon = text.rfind(':');
    long port = 0;
    if (colon == std::string::npos || !ParseInt(text.substr(colon + 1), 1, 65535, port)) {
        error = "not ADDR:PORT (numeric IPv4 address, port 1..65535): " + text;
        return false;
    }
    std::string host = text.substr(0, colon);
    // Only the exact name localhost is mapped; any other name fails the numeric check below.
    if (host == "localhost") host = "127.0.0.1";
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) {
        error = "not a numeric IPv4 address: " + host;
        return false;
    }
    if (!common::IsLoopback(addr) && !allowLan) {
        error = "refusing " + host + ": not a loopback address (use --allow-lan)";
        return false;
    }
    // The host is stored as inet_ntop writes it back from the parsed address, not as it was typed.
    char canonical[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, canonical, sizeof canonical);
    out.host = canonical;
    out.port = static_cast<std::uint16_t>(port);
    return true;
}

bool ParseOptions(int argc, char **argv, Options &out, std::string &error) {
    // Kept as text until the walk ends. Empty means the option was not given, or was given an
    // empty value, and the default endpoint in Options stays.
    std::string tradeServer;
    std::string uploadTo;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read that value as an option. "--port" given last fails with "--port needs a value".
        auto value = [&](std::string &v) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        // Flags take no value; each one only sets its field, so giving a flag twice changes
        // nothing.
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--version") {
            out.version = true;
        } else if (arg == "--pty") {
            out.pty = true;
        } else if (arg == "--allow-lan") {
            out.allowLan = true;
        } else if (arg == "--mute") {
            out.mute = true;
        } else if (arg == "--quiet") {
            out.quiet = true;
        } else if (arg == "--no-confirm") {
            out.confirm = false;
        } else if (arg == "--trade-mode") {
            if (!value(v)) return false;
            // This check and the ones below use the comma operator to set error and return false
            // in one statement.
            if (!ParseInt(v, 0, kTradeModeLast, n)) return error = "--trade-mode: 0, 1 or 2: " + v, false;
            out.tradeMode = static_cast<std::uint8_t>(n);
        } else if (arg == "--trade-server") {
            if (!value(v)) return false;
            tradeServer = v;  // checked once --allow-lan is known
        } else if (arg == "--serial") {
            if (!value(v)) return false;
            // size() counts bytes, not characters.
            if (v.empty() || v.size() > 17) return error = "--serial: 1..17 bytes: " + v, false;
            out.serial = v;
        } else if (arg == "--upload-to") {
            if (!value(v)) return false;
            uploadTo = v;  // checked once --allow-lan is known
        } else if (arg == "--trade-port") {
            if (!value(v)) return false;
            if (!ParseInt(v, 0, 65535, n)) return error = "--trade-port: not a port number: " + v, false;
            out.tradePort = static_cast<int>(n);
        } else if (arg == "--machine-no") {
            if (!value(v)) return false;
            if (!ParseInt(v, 0, 255, n)) return error = "--machine-no: 0..255: " + v, false;
            out.machineNo = static_cast<std::uint8_t>(n);
        } else if (arg == "--trade-timeout-ms") {
            if (!value(v)) return false;
            // Zero is refused, and the upper bound is 600000 ms, that is ten minutes.
            if (!ParseInt(v, 1, 600000, n)) return error = "--trade-timeout-ms: 1..600000: " + v, false;
            out.tradeTimeoutMs = static_cast<int>(n);
        } else if (arg == "--list-capacity") {
            if (!value(v)) return false;
            if (!ParseInt(v, 0, 10000000, n)) return error = "--list-capacity: 0..10000000 entries: " + v, false;
            out.listCapacity = static_cast<std::size_t>(n);
        } else if (arg == "--list-format") {
            if (!value(v)) return false;
            // The length is compared in bytes with kListFormatTextMax; a value exactly that long
            // is accepted.
            if (v.size() > tarnwick::link::kListFormatTextMax)
                return error = "--list-format: longer than 1023 bytes", false;
            out.listFormat = v;
        } else if (arg == "--records") {
            if (!value(v)) return false;
            // Only the path is stored; nothing is opened while parsing.
            out.recordsFile = v;
        } else if (arg == "--listen") {
            if (!value(v)) return false;
            // Not checked here: Server::Listen parses this address and applies the loopback rule
            // when it binds.
            out.listen = v;
        } else if (arg == "--port") {
            if (!value(v)) return false;
            if (!ParseInt(v, 0, 65535, n)) return error = "--port: not a port number: " + v, false;
            // 0 asks the kernel for a free port, and Server::Listen reads the bound port back.
            out.port = static_cast<int>(n);
        } else if (arg == "--clock-id") {
            if (!value(v)) return false;
            // Device numbers start at 1, so zero and negative numbers are refused.
            if (!ParseInt(v, 1, INT32_MAX, n)) return error = "--clock-id: not a device number: " + v, false;
            out.clockId = static_cast<std::int32_t>(n);
        } else if (arg == "--model") {
            if (!value(v)) return false;
            if (!ParseModel(v, out.model)) return error = "--model: not a model T01..T22: " + v, false;
        } else if (arg == "--firmware") {
            if (!value(v)) return false;
            if (!ParseDouble(v, out.firmware)) return error = "--firmware: not a number: " + v, false;
        } else if (arg == "--reader-type") {
            if (!value(v)) return false;
            // Any value in the int32 range passes, negative values included.
            if (!ParseInt(v, INT32_MIN, INT32_MAX, n)) return error = "--reader-type: not a number: " + v, false;
            out.readerType = static_cast<std::int32_t>(n);
        } else if (arg == "--phone-pay") {
            if (!value(v)) return false;
            if (!ParseInt(v, 0, 1, n)) return error = "--phone-pay: 0 or 1: " + v, false;
            out.phonePay = static_cast<std::uint8_t>(n);
        } else if (arg == "--card-format") {
            if (!value(v)) return false;
            if (!ParseInt(v, INT32_MIN, INT32_MAX, n)) return error = "--card-format: not a number: " + v, false;
            out.cardFormat = static_cast<std::int32_t>(n);
        } else {
            // Anything else stops parsing, including a stray positional argument or a short form
            // other than -h.
            error = "unknown option: " + arg;
            return false;
        }
    }
    if (!tradeServer.empty() && !ParseTradeEndpoint(tradeServer, out.allowLan, out.tradeServer, error)) {
        error = "--trade-server: " + error;
        return false;
    }
    // uploadTo is set only when the option is given. The temporary keeps a failed parse from
    // leaving a half-filled endpoint in out.
    if (!uploadTo.empty()) {
        TradeEndpoint to;
        if (!ParseTradeEndpoint(uploadTo, out.allowLan, to, error)) return error = "--upload-to: " + error, false;
        out.uploadTo = to;
    }
    return true;
}

} // namespace tarnwick::emulator
