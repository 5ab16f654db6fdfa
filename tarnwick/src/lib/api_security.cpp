// Card security: manager card, basic sector, user password, factory key,
// enterprise ID, anti-NFC sector and key.

#include "lib/results.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <algorithm>
#include <cstring>

using namespace tarnwick;

extern "C" {

// `length` bounds how much of `card` is read: up to its terminator, never
// past `length` bytes.
int32_t TARNWICK_API SetManagerCardEx(int32_t handle, int32_t cardKind, int32_t length, const char *card,
                                      int32_t flags) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!card || length <= 0) return kResultBadArgument;
        const std::size_t n = strnlen(card, static_cast<std::size_t>(length));
        return WriteSetting(handle, link::kCmdSetManagerCard,
                            link::ManagerCardText{cardKind, flags, std::string(card, n)});
    });
}

// Fills the TARNWICK_TEXT_BUFFER bytes of `card` with the card's bytes and
// zeros after them; *value (when given) receives the number of card bytes.
// The card kind is not sent: a terminal keeps one manager card.
int32_t TARNWICK_API ReadManagerCardEx(int32_t handle, int32_t /*cardKind*/, int32_t *value, char *card) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!card) return kResultBadArgument;
        link::ManagerCard answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadManagerCard, answer);
        if (result != kResultOk) return result;
        static_assert(link::kManagerCardMaxBytes < TARNWICK_TEXT_BUFFER);
        std::memset(card, 0, TARNWICK_TEXT_BUFFER);
        // A terminal without a manager card answers with no bytes.
        if (!answer.bytes.empty()) std::memcpy(card, answer.bytes.data(), answer.bytes.size());
        if (value) *value = static_cast<int32_t>(answer.bytes.size());
        return kResultOk;
    });
}

int32_t TARNWICK_API ReadBasicSector(int32_t handle, int32_t *sector) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return ReadField(handle, link::kCmdReadBasicSector, &link::BasicSector::sector, sector);
    });
}

int32_t TARNWICK_API SetBasicSector(int32_t handle, int32_t sector) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return WriteSetting(handle, link::kCmdSetBasicSector, link::BasicSector{sector});
    });
}

int32_t TARNWICK_API SetUserKey(int32_t handle, const char *password) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        const auto text = CallerText(password, link::kKeyTextMax);
        if (!text) return kResultBadArgument;
        return WriteSetting(handle, link::kCmdSetUserPassword, link::UserPassword{*text});
    });
}

int32_t TARNWICK_API SetUserPasswordNew(int32_t handle, int32_t keyKind, const char *key) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        const auto text = CallerText(key, link::kKeyTextMax);
        if (!text) return kResultBadArgument;
        return WriteSetting(handle, link::kCmdSetFactoryKey, link::FactoryKey{keyKind, *text});
    });
}

int32_t TARNWICK_API SetEnterPriseID(int32_t handle, int32_t enterpriseId) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return WriteSetting(handle, link::kCmdSetEnterpriseId, link::EnterpriseId{enterpriseId});
    });
}

int32_t TARNWICK_API ReadEnterPriseID(int32_t handle, int32_t *enterpriseId) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return ReadField(handle, link::kCmdReadEnterpriseId, &link::EnterpriseId::id, enterpriseId);
    });
}

// *key points to the caller's buffer of TARNWICK_NFC_KEY_BUFFER bytes; a key
// that would not fit it fails the call and nothing is written.
int32_t TARNWICK_API GetNFCCodeKey(int32_t handle, int32_t *sectorCode, char **key) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!sectorCode || !key || !*key) return kResultBadArgument;
        link::NfcKey answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadNfcKey, answer);
        if (result != kResultOk) return result;
        if (!CopyText(answer.key, *key, TARNWICK_NFC_KEY_BUFFER)) return kResultBadAnswer;
        *sectorCode = answer.sector;
        return kResultOk;
    });
}

int32_t TARNWICK_API SetNFCCodeKey(int32_t handle, int32_t sectorCode, const char *key) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        const auto text = CallerText(key, link::kKeyTextMax);
        if (!text) return kResultBadArgument;
        return WriteSetting(handle, link::kCmdSetNfcKey, link::NfcKey{sectorCode, *text});
    });
}

} // extern "C"
