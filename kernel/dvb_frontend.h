// The in-kernel DVB frontend records a frontend driver fills and the DVB core drives: the operations
// table with its identity and limits, the property cache, and the frontend object. The enumerations
// and user-space structures are the kernel's own from <linux/dvb/frontend.h>. Plain data throughout,
// so that a driver can keep these records in zero-filled kernel memory.
#pragma once

#include <linux/dvb/frontend.h>
#include <linux/types.h>

#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using s32 = std::int32_t;
using u64 = std::uint64_t;

inline constexpr int MAX_DELSYS = 8;

// How the DVB core tunes a frontend: DVBFE_ALGO_HW lets the driver run its own state machine in tune().
enum dvbfe_algo {
    DVBFE_ALGO_HW = (1 << 0),
    DVBFE_ALGO_SW = (1 << 1),
    DVBFE_ALGO_CUSTOM = (1 << 2),
    DVBFE_ALGO_RECOVERY = 0x80000000u,
};

enum dvbfe_search {
    DVBFE_ALGO_SEARCH_SUCCESS = (1 << 0),
    DVBFE_ALGO_SEARCH_ASLEEP = (1 << 1),
    DVBFE_ALGO_SEARCH_FAILED = (1 << 2),
    DVBFE_ALGO_SEARCH_INVALID = (1 << 3),
    DVBFE_ALGO_SEARCH_AGAIN = (1 << 4),
    DVBFE_ALGO_SEARCH_ERROR = 0x80000000u,
};

struct dvb_frontend;
struct dtv_frontend_properties;

struct dvb_frontend_tune_settings {
    int min_delay_ms;
    int step_size;
    int max_drift;
};

// Tuner and analogue sub-tables: not used by satellite demodulators with an integrated tuner.
struct dvb_tuner_ops {
    int (*init)(struct dvb_frontend* fe);
    int (*sleep)(struct dvb_frontend* fe);
    int (*set_params)(struct dvb_frontend* fe);
};

struct analog_demod_ops {
    int (*set_params)(struct dvb_frontend* fe);
};

struct dvb_frontend_ops {
    struct dvb_frontend_info info;
    u8 delsys[MAX_DELSYS];

    void (*release)(struct dvb_frontend* fe);
    void (*release_sec)(struct dvb_frontend* fe);
    int (*init)(struct dvb_frontend* fe);
    int (*sleep)(struct dvb_frontend* fe);
    int (*write)(struct dvb_frontend* fe, const u8 buf[], int len);
    int (*tune)(struct dvb_frontend* fe, bool re_tune, unsigned int mode_flags, unsigned int* delay,
                enum fe_status* status);
    enum dvbfe_algo (*get_frontend_algo)(struct dvb_frontend* fe);
    int (*set_frontend)(struct dvb_frontend* fe);
    int (*get_tune_settings)(struct dvb_frontend* fe, struct dvb_frontend_tune_settings* settings);
    int (*get_frontend)(struct dvb_frontend* fe, struct dtv_frontend_properties* props);
    int (*read_status)(struct dvb_frontend* fe, enum fe_status* status);
    int (*read_ber)(struct dvb_frontend* fe, u32* ber);
    int (*read_signal_strength)(struct dvb_frontend* fe, u16* strength);
    int (*read_snr)(struct dvb_frontend* fe, u16* snr);
    int (*read_ucblocks)(struct dvb_frontend* fe, u32* ucblocks);
    int (*diseqc_reset_overload)(struct dvb_frontend* fe);
    int (*diseqc_send_master_cmd)(struct dvb_frontend* fe, struct dvb_diseqc_master_cmd* cmd);
    int (*diseqc_recv_slave_reply)(struct dvb_frontend* fe, struct dvb_diseqc_slave_reply* reply);
    int (*diseqc_send_burst)(struct dvb_frontend* fe, enum fe_sec_mini_cmd minicmd);
    int (*set_tone)(struct dvb_frontend* fe, enum fe_sec_tone_mode tone);
    int (*set_voltage)(struct dvb_frontend* fe, enum fe_sec_voltage voltage);
    int (*enable_high_lnb_voltage)(struct dvb_frontend* fe, long arg);
    int (*dishnetwork_send_legacy_command)(struct dvb_frontend* fe, unsigned long cmd);
    int (*i2c_gate_ctrl)(struct dvb_frontend* fe, int enable);
    int (*ts_bus_ctrl)(struct dvb_frontend* fe, int acquire);
    int (*set_lna)(struct dvb_frontend* fe);
    enum dvbfe_search (*search)(struct dvb_frontend* fe);
    struct dvb_tuner_ops tuner_ops;
    struct analog_demod_ops analog_ops;
    int (*set_property)(struct dvb_frontend* fe, struct dtv_property* tvp);
    int (*get_property)(struct dvb_frontend* fe, struct dtv_property* tvp);
};

// The core's cache of the properties of a tuning request and of the received channel.
struct dtv_frontend_properties {
    u32 frequency;  // kHz for satellite
    enum fe_modulation modulation;
    enum fe_sec_voltage voltage;
    enum fe_sec_tone_mode sectone;
    enum fe_spectral_inversion inversion;
    enum fe_code_rate fec_inner;
    enum fe_transmit_mode transmission_mode;
    u32 bandwidth_hz;
    enum fe_guard_interval guard_interval;
    enum fe_hierarchy hierarchy;
    u32 symbol_rate;  // Sym/s
    enum fe_code_rate code_rate_HP;
    enum fe_code_rate code_rate_LP;
    enum fe_pilot pilot;
    enum fe_rolloff rolloff;
    enum fe_delivery_system delivery_system;
    u32 stream_id;
    u32 lna;
    struct dtv_fe_stats strength;
    struct dtv_fe_stats cnr;
    struct dtv_fe_stats pre_bit_error;
    struct dtv_fe_stats pre_bit_count;
    struct dtv_fe_stats post_bit_error;
    struct dtv_fe_stats post_bit_count;
    struct dtv_fe_stats block_error;
    struct dtv_fe_stats block_count;
};

struct dvb_frontend {
    struct dvb_frontend_ops ops;
    void* demodulator_priv;
    void* tuner_priv;
    void* frontend_priv;
    void* sec_priv;
    void* analog_demod_priv;
    struct dtv_frontend_properties dtv_property_cache;
    int id;
};
