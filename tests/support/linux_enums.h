// The Linux DVB enumerations of the sky's standards, code rates and modulations: what a frontend or the
// results table reports for a transponder of the simulated sky.
#pragma once

#include <linux/dvb/frontend.h>

#include "sim/catalog.h"

namespace orv7::test {

inline fe_delivery_system linux_system(sim::DeliverySystem d)
{
    return d == sim::DeliverySystem::dvbs2 ? SYS_DVBS2 : SYS_DVBS;
}

inline fe_code_rate linux_fec(sim::CodeRate r)
{
    constexpr fe_code_rate table[] = {FEC_AUTO, FEC_AUTO, FEC_2_5, FEC_1_2, FEC_3_5, FEC_2_3,
                                      FEC_3_4,  FEC_4_5,  FEC_5_6, FEC_7_8, FEC_8_9, FEC_9_10};
    return table[static_cast<int>(r)];  // 1/4 and 1/3 have no Linux value
}

inline fe_modulation linux_modulation(sim::Modulation m)
{
    constexpr fe_modulation table[] = {QPSK, PSK_8, APSK_16, APSK_32};
    return table[static_cast<int>(m)];
}

}  // namespace orv7::test
