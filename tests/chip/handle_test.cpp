/*
 * Checks vx_fe_dmd_qz7k_config_default and vx_fe_dmd_qz7k_get_driver_version on a bare
 * vx_fe_qz7k_handle, with no bus involved. Filling a handle whose bytes are all 0xa5 shows which
 * fields the default writes and which it leaves for later stages. Repeating it on a zeroed handle
 * shows the result does not depend on an earlier call. The version getter reads the handle's own
 * version and date words, so whatever config_default or a caller stores there is what it reports.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "chip/vx_fe_qz7000_internal.h"

namespace {

TEST(ConfigDefault, NullHandle) { EXPECT_EQ(vx_fe_dmd_qz7k_config_default(nullptr), -2); }

TEST(ConfigDefault, FillsDefaultsAndKeepsTunerFields)
{
    vx_fe_qz7k_handle h;
    // Every byte starts as 0xa5, so a field the default does not write still reads 0xa5a5...
    // below.
    std::memset(&h, 0xa5, sizeof h);
    ASSERT_EQ(vx_fe_dmd_qz7k_config_default(&h), 0);

    EXPECT_EQ(h.demod_i2c_addr, 0xd2);
    EXPECT_EQ(h.demod_id, 5u);
    EXPECT_EQ(h.spare1, 0x62u);
    EXPECT_EQ(h.spare2, 0x41u);
    EXPECT_EQ(h.tn_ready, 0);
    EXPECT_EQ(h.tuner_i2c_addr, 0x42);
    EXPECT_EQ(h.lnb_vsel_pol, 1u);
    EXPECT_EQ(h.lnb_vsel_off_level, 1u);
    EXPECT_EQ(h.ts_out_mode, 3u);
    EXPECT_EQ(h.ts_parallel_clock_sel, 8u);
    EXPECT_EQ(h.ts_auto_clock_serial, 1u);
    EXPECT_EQ(h.ts_auto_clock_parallel, 1u);
    EXPECT_EQ(h.ts_auto_clock_slow_parallel, 1u);
    EXPECT_EQ(h.lnb_on, 1u);
    EXPECT_EQ(h.unicable_ub_freq_mhz, 1210);
    EXPECT_EQ(h.mclk_khz, 96000u);
    EXPECT_EQ(h.ts_serial_mclk_khz, 96000u);
    EXPECT_EQ(h.delivery_request, 0x40u);
    EXPECT_EQ(h.delivery_current, 0x40u);
    EXPECT_EQ(h.offset_limit_enabled, 1u);
    EXPECT_EQ(h.offset_limit_khz, 6000u);
    EXPECT_EQ(h.spare14[7], 0);
    EXPECT_EQ(h.spare18[7], 0);
    EXPECT_EQ(h.dmd_set_reg, &_vx_fe_dmd_set_reg);
    EXPECT_EQ(h.dmd_get_reg, &_vx_fe_dmd_get_reg);
    EXPECT_EQ(h.write_fw, &_vx_fe_write_fw);
    EXPECT_EQ(h.spare_cb, nullptr);
    EXPECT_EQ(h.delay_ms, &_vx_sleep);
    EXPECT_EQ(h.tn_set_reg, &_vx_fe_tn_set_reg);
    EXPECT_EQ(h.tn_get_reg, &_vx_fe_tn_get_reg);
    EXPECT_EQ(h.pre_total_packags, 0xffffu);
    EXPECT_EQ(h.pre_err_packags, 0u);

    // Left for the tuner initialisation and the acquisition to set.
    EXPECT_EQ(h.tn_freq_mhz, 0xa5a5a5a5u);
    EXPECT_EQ(h.tn_xtal_khz, 0xa5a5a5a5u);
    EXPECT_EQ(h.tn_spare_a, 0xa5a5);
    EXPECT_EQ(h.tn_variant_b, 0xa5);
    EXPECT_EQ(h.clock_ratio_pending, 0xa5a5a5a5u);
}

TEST(ConfigDefault, IsIdempotent)
{
    vx_fe_qz7k_handle once, twice;
    // Zeroing both first makes the padding bytes equal too, so memcmp compares only what the
    // default writes.
    std::memset(&once, 0, sizeof once);
    std::memset(&twice, 0, sizeof twice);
    vx_fe_dmd_qz7k_config_default(&once);
    vx_fe_dmd_qz7k_config_default(&twice);
    vx_fe_dmd_qz7k_config_default(&twice);
    EXPECT_EQ(std::memcmp(&once, &twice, sizeof once), 0);
}

TEST(DriverVersion, ReportsTheHandlesWords)
{
    vx_fe_qz7k_handle h{};
    vx_fe_dmd_qz7k_config_default(&h);
    std::uint32_t version = 0, date = 0;
    EXPECT_EQ(vx_fe_dmd_qz7k_get_driver_version(&h, &version, &date), 0);
    EXPECT_EQ(version, 0x10100u);
    EXPECT_EQ(date, 0x14092214u);
    // Overwriting the words shows the getter copies them from the handle rather than returning
    // fixed values.
    h.driver_version = 7;
    h.driver_date = 8;
    vx_fe_dmd_qz7k_get_driver_version(&h, &version, &date);
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(date, 8u);
}

}  // namespace
