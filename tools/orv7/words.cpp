/*
 * Turns the numeric results of the host and the adapter, and DiSEqC slave replies, into sentences
 * for the user. error_text tries this tool's own table first, then the system's strerror, then a
 * generic message. reply_text lists a reply's bytes and names its framing byte, and
 * missing_reply_text explains an absent reply from the framing byte that was sent.
 */
#include "tools/orv7/words.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/errno.h"

namespace orv7::tool {

namespace {

struct Meaning {
    int error;
    const char* text;
};

// The results the host and the adapter give, in the words of what happened on this frontend.
constexpr Meaning k_errors[] = {
    {EREMOTEIO_MIPS, "the satellite-equipment block reported a failure (remote I/O error): no answer in time, "
                     "or a faulty one"},
    {EBUSY, "the frontend is busy: a blind scan owns the chip"},
    {ERESTARTSYS, "interrupted by a signal"},
    {EINTR, "interrupted by a signal"},
    {EINVAL, "the frontend refused the value (invalid argument)"},
    {EOPNOTSUPP, "the frontend cannot do that (not supported)"},
    {ENODEV, "the frontend is not open"},
    {EOVERFLOW, "status changes were lost before they were read"},
    {EWOULDBLOCK, "nothing came in time"},
};

// DiSEqC reply framing bytes (Eutelsat DiSEqC bus standard): E4 to E7.
constexpr const char* k_reply_framing[] = {"OK", "command not supported", "parity error, repeat the command",
                                           "command not recognised, repeat it"};

}  // namespace

std::string error_text(int result)
{
    // The sign is dropped so that -EBUSY and EBUSY read alike. The table wins over strerror, so
    // EINTR gets this tool's wording.
    const int e = result < 0 ? -result : result;
    for (const Meaning& m : k_errors)
        if (m.error == e)
            return m.text;
    const std::string system = std::strerror(e);
    // A system text starting with "Unknown error" counts as no meaning. The fallback keeps the
    // original sign of the result.
    if (system.rfind("Unknown error", 0) != 0)
        return system;
    return "error code " + std::to_string(result) + ", which this tool does not know";
}

std::string reply_text(const dvb_diseqc_slave_reply& reply)
{
    std::string out;
    char byte[8];
    // Bytes are listed in hex separated by spaces, and the loop stops at the size of msg even when
    // msg_len claims more.
    for (int i = 0; i < reply.msg_len && i < static_cast<int>(sizeof reply.msg); ++i) {
        std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", reply.msg[i]);
        out += byte;
    }
    if (reply.msg_len == 0)
        return "(no bytes)";
    // Only the first byte is interpreted: E5, for example, gives "command not supported".
    const unsigned framing = reply.msg[0];
    std::snprintf(byte, sizeof byte, "%02X", framing);
    if (framing >= 0xe4 && framing <= 0xe7)
        return out + " (" + byte + ": " + k_reply_framing[framing - 0xe4] + ")";
    return out + " (" + byte + ": not a reply's framing byte)";
}

std::string missing_reply_text(unsigned framing)
{
    // Only E2 and E3 ask for a reply, so any other framing byte explains the silence.
    if (framing != 0xe2 && framing != 0xe3)
        return "no reply: the framing byte asks for none (give E2, or E3 for a repeat, to ask for one)";
    return "no valid reply: nothing answered in time or the answer was garbled (is the LNB powered, and does the "
           "equipment at that address answer?)";
}

}  // namespace orv7::tool
