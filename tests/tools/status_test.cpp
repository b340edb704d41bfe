// The status as the tool shows it: dvbv5-zap's line with only what was measured (Quality= from the C/N's
// margin over the channel's QEF point, UCB=, postBER=, PER=), and the same figures in JSON, null when not
// measured, rounded as the line shows them.
#include "tools/orv7/status.h"

#include <gtest/gtest.h>

#include <string>

namespace orv7::tool {
namespace {

// Sets only the three fields a case needs: the delivery system, modulation and inner FEC that the
// expected lines pair with a QEF point (4.03 dB for DVB-S2 QPSK 3/4).
Channel channel(const char* system, const char* modulation, const char* fec)
{
    Channel c;
    c.delivery_system = system;
    c.modulation = modulation;
    c.inner_fec = fec;
    return c;
}

// A locked reading: 85.0007629 shows as "85.00%" and as 85.0 in JSON; 0 errors in 1000000 bits
// give "postBER= 0". Block counts stay unset, so UCB= and PER= are left out.
Reading locked(double cnr_db)
{
    Reading r;
    r.status = static_cast<fe_status>(0x1f);
    r.signal_pct = 85.0007629;
    r.cnr_db = cnr_db;
    r.post_errors = 0;
    r.post_total = 1000000;
    return r;
}

TEST(StatusLine, ShowsOnlyWhatWasMeasured)
{
    struct Case {
        const char* what;
        Reading reading;
        std::optional<Channel> channel;
        const char* line;
    };
    // Only a signal level: status stays zero, so the line opens with blanks before "(0x00)".
    Reading nothing;
    nothing.signal_pct = 67.0;
    Reading blocks = locked(12.0);
    // 3 uncorrected blocks of 1000 give "UCB= 3" and "PER= 3.00e-03".
    blocks.block_errors = 3;
    blocks.block_total = 1000;
    const Case cases[] = {
        {"no carrier: a signal level, nothing else", nothing, std::nullopt, "       (0x00) Signal= 67.00%"},
        {"DVB-S2 QPSK 3/4 (QEF 4.03 dB), 5 dB above", locked(9.08), channel("DVBS2", "QPSK", "3/4"),
         "Lock   (0x1f) Quality= Good Signal= 85.00% C/N= 9.08dB postBER= 0"},
        {"DVB-S2 8PSK 2/3 (QEF 6.62 dB), 1.4 dB above", locked(8.0), channel("DVBS2", "PSK/8", "2/3"),
         "Lock   (0x1f) Quality= Ok Signal= 85.00% C/N= 8.00dB postBER= 0"},
        {"DVB-S QPSK 7/8 (QEF 8.5 dB), below", locked(8.0), channel("DVBS", "QPSK", "7/8"),
         "Lock   (0x1f) Quality= Poor Signal= 85.00% C/N= 8.00dB postBER= 0"},
        {"no channel known: no quality", locked(8.0), std::nullopt,
         "Lock   (0x1f) Signal= 85.00% C/N= 8.00dB postBER= 0"},
        {"block counts: UCB and PER", blocks, std::nullopt,
         "Lock   (0x1f) Signal= 85.00% C/N= 12.00dB UCB= 3 postBER= 0 PER= 3.00e-03"},
    };
    // The case's description labels any failure.
    for (const Case& c : cases)
        EXPECT_EQ(zap_line(c.reading, c.channel), c.line) << c.what;
}

TEST(StatusJson, UnmeasuredIsNullAndFiguresAreRounded)
{
    Reading nothing;
    // Nothing was set, so even signal_pct must be null.
    const nlohmann::json none = json_line(nothing, 11719500, 29500000, std::nullopt);
    for (const char* key : {"cnr_db", "signal_pct", "quality", "post_ber", "ucb", "per"})
        EXPECT_TRUE(none.at(key).is_null()) << key;
    // 9.0812 rounds to 9.08; its margin of about 5 dB over the 4.03 dB QEF point gives "Good", as
    // in the line test.
    const nlohmann::json j = json_line(locked(9.0812), 11719500, 29500000, channel("DVBS2", "QPSK", "3/4"));
    EXPECT_EQ(j.at("signal_pct"), 85.0);
    EXPECT_EQ(j.at("cnr_db"), 9.08);
    EXPECT_EQ(j.at("quality"), "Good");
    EXPECT_EQ(j.at("post_ber"), 0.0);
    EXPECT_TRUE(j.at("ucb").is_null());
}

}  // namespace
}  // namespace orv7::tool
