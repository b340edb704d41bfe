#include "tools/orv7/words.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "kernel/errno.h"

namespace {

using namespace orv7::tool;

// Whatever a frontend call returns reaches the user in words, never as "Unknown error N".
TEST(ToolWords, EveryErrorIsSaidInWords)
{
    for (const int r : {-EREMOTEIO_MIPS, -ERESTARTSYS, -EINVAL, -EBUSY, -EOPNOTSUPP, -EOVERFLOW, -ETIMEDOUT, -9999}) {
        SCOPED_TRACE(r);
        const std::string text = error_text(r);
        EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
        EXPECT_FALSE(text.empty());
    }
    EXPECT_NE(error_text(-EREMOTEIO_MIPS).find("remote I/O"), std::string::npos);
}

// The framing byte of a reply (E4 to E7) says how the equipment took the command.
TEST(ToolWords, ARepliesFramingByteIsExplained)
{
    struct Case {
        std::vector<__u8> bytes;
        const char* text;
    };
    for (const Case& c : {Case{{0xe4, 0x04}, "E4 04 (E4: OK)"}, Case{{0xe5}, "E5 (E5: command not supported)"},
                          Case{{0xe6}, "E6 (E6: parity error, repeat the command)"},
                          Case{{0xe7}, "E7 (E7: command not recognised, repeat it)"},
                          Case{{0x31, 0x02}, "31 02 (31: not a reply's framing byte)"}}) {
        SCOPED_TRACE(c.text);
        dvb_diseqc_slave_reply reply{};
        std::copy(c.bytes.begin(), c.bytes.end(), reply.msg);
        reply.msg_len = static_cast<int>(c.bytes.size());
        EXPECT_EQ(reply_text(reply), c.text);
    }
    // A message that asked for no reply gets none: the framing byte is the likely cause.
    EXPECT_NE(missing_reply_text(0xe0).find("asks for none"), std::string::npos);
    EXPECT_NE(missing_reply_text(0xe2).find("LNB powered"), std::string::npos);
}

}  // namespace
