// What the tool says for the numbers the driver and the equipment give back: error results in words,
// and a DiSEqC reply with its framing byte explained. No bare negative number reaches the user.
#pragma once

#include <linux/dvb/frontend.h>

#include <string>

namespace orv7::tool {

// A negative result of a frontend call in words: "the satellite-equipment block reported a failure
// (remote I/O error)".
std::string error_text(int result);

// "E4 04 (E4: OK)": the reply's bytes in hexadecimal, and what its framing byte says.
std::string reply_text(const dvb_diseqc_slave_reply& reply);

// Why no valid reply came back for a message whose first byte is `framing`: the likely causes.
std::string missing_reply_text(unsigned framing);

}  // namespace orv7::tool
