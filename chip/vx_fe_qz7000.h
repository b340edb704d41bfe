/*
 * QZ7000 DVB-S/DVB-S2 demodulator and RF tuner: the chip library's public interface.
 *
 * The library keeps all state of one chip in a vx_fe_qz7k_handle that the host owns. It reaches the
 * hardware only through the register-bus callbacks stored at the end of the handle, and never
 * allocates a handle itself. Every operation takes the handle first and returns an int status:
 *   0 success, -2 null handle, -3 invalid argument, -8 register-bus failure,
 *   -10 out of memory or list full, -11 tuner slot or callback missing, -12 time-out,
 *   -13 unexpected reply or unsupported mode.
 *
 * This header compiles as C11 and as C++20.
 */
#ifndef VX_FE_QZ7000_H
#define VX_FE_QZ7000_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Library status codes. */
enum {
    VX_FE_OK = 0,
    VX_FE_ERR_NULL_HANDLE = -2,
    VX_FE_ERR_INVALID = -3,
    VX_FE_ERR_BUS = -8,
    VX_FE_ERR_NO_MEMORY = -10,
    VX_FE_ERR_NO_CALLBACK = -11,
    VX_FE_ERR_TIMEOUT = -12,
    VX_FE_ERR_REPLY = -13
};

/* Delivery mode: 0x41 is DVB-S2, every other value is treated as DVB-S. */
typedef uint32_t vx_fe_delivery_mode;
enum {
    VX_FE_MODE_DVBS = 0x40,
    VX_FE_MODE_DVBS2 = 0x41,
    VX_FE_MODE_AUTO = 0xfe /* a request only: either standard */
};

/* Lock state, written through an out-pointer. Only VX_FE_LOCKED means locked. */
typedef uint32_t vx_fe_lock_state;
enum { VX_FE_UNLOCKED = 1, VX_FE_LOCKED = 2, VX_FE_LOCK_SEARCHING = 3 };

typedef uint32_t vx_fe_modulation;
enum { VX_FE_MOD_QPSK = 8, VX_FE_MOD_8PSK = 9, VX_FE_MOD_16APSK = 10, VX_FE_MOD_32APSK = 11 };

/* Code rates in ascending order of rate over the union of the DVB-S and DVB-S2 rates. */
typedef uint32_t vx_fe_code_rate;
enum {
    VX_FE_CR_UNDEF = 0,
    VX_FE_CR_1_4 = 1,
    VX_FE_CR_1_3 = 2,
    VX_FE_CR_2_5 = 3,
    VX_FE_CR_1_2 = 4,
    VX_FE_CR_3_5 = 5,
    VX_FE_CR_2_3 = 6,
    VX_FE_CR_3_4 = 7,
    VX_FE_CR_4_5 = 8,
    VX_FE_CR_5_6 = 9,
    VX_FE_CR_7_8 = 10, /* DVB-S only */
    VX_FE_CR_8_9 = 11,
    VX_FE_CR_9_10 = 12
};

typedef uint32_t vx_fe_rolloff;
enum { VX_FE_ROLLOFF_UNDEF = 0, VX_FE_ROLLOFF_35 = 1, VX_FE_ROLLOFF_25 = 2, VX_FE_ROLLOFF_20 = 3 };

typedef uint32_t vx_fe_pilot;
enum { VX_FE_PILOT_OFF = 0, VX_FE_PILOT_ON = 1 };

typedef uint32_t vx_fe_spectrum;
enum { VX_FE_SPECTRUM_NORMAL = 1, VX_FE_SPECTRUM_INVERTED = 2 };

/* Transport-stream output modes, mirrored in register 0xfd and in ts_out_mode. */
enum { VX_FE_TS_SERIAL = 1, VX_FE_TS_PARALLEL = 2, VX_FE_TS_SLOW_PARALLEL = 3 };

/* What the demodulator reports about the channel it was last told to receive. */
typedef struct vx_fe_qz7k_channel_info {
    vx_fe_delivery_mode mode;
    vx_fe_modulation modulation;
    vx_fe_rolloff rolloff;
    vx_fe_code_rate code_rate;
    vx_fe_pilot pilot;
    vx_fe_spectrum spectrum;
} vx_fe_qz7k_channel_info;

/* One DiSEqC exchange: up to 8 bytes out, up to 7 bytes of reply. */
typedef struct vx_fe_diseqc_msg {
    uint8_t send_data[8];
    uint8_t send_len;
    uint32_t reply_wanted;
    uint32_t envelope;
    uint8_t reply_data[8];
    uint8_t reply_len;
} vx_fe_diseqc_msg;

/* Single-cable user-band detection record. */
typedef struct vx_fe_unicable_ub_rec {
    uint32_t ub_freq_mhz;
    uint32_t ub_valid;
    uint32_t ub_aux;
    uint32_t ub_spare;
    uint32_t ub_metric;
} vx_fe_unicable_ub_rec;

/* Blind scan: one candidate or transponder. mode is VX_FE_MODE_AUTO while the candidate awaits
 * verification, VX_FE_MODE_DVBS or VX_FE_MODE_DVBS2 once locked, VX_FE_BS_TP_FAILED otherwise. */
enum { VX_FE_BS_TP_FAILED = 0xff };
typedef struct vx_fe_bs_tp {
    uint32_t freq_khz;
    uint16_t sym_rate_ksps;
    uint32_t mode;
    uint32_t code_rate;
} vx_fe_bs_tp;

/* Blind scan: the scan record the caller owns. */
enum { VX_FE_BS_SWEEP_A = 1, VX_FE_BS_SWEEP_B = 2 };
typedef struct vx_fe_bs_info {
    uint8_t pass_count;
    uint8_t sweep_mode;
    uint16_t tp_found;
    uint16_t tp_capacity;
    uint32_t first_of_pass;
    int32_t lock_gain;
    int32_t last_gain;
    uint8_t pass_index;
    vx_fe_bs_tp* tp_list;
} vx_fe_bs_info;

/* Blind-scan notification events and callback. */
enum {
    VX_FE_BS_EVT_TP_LOCKED = 1,
    VX_FE_BS_EVT_TP_FAILED = 2,
    VX_FE_BS_EVT_START = 3,
    VX_FE_BS_EVT_FINISH = 4,
    VX_FE_BS_EVT_PROGRESS = 5
};
typedef void (*vx_fe_bs_notify_fn)(uint32_t event, void* data);

/*
 * The device handle. Field order, types and defaults are part of the interface: hosts embed it,
 * and the bus callbacks find their host record from its address.
 */
typedef struct vx_fe_qz7k_handle vx_fe_qz7k_handle;
struct vx_fe_qz7k_handle {
    /* identification and bus addresses */
    uint8_t spare0;
    uint8_t demod_i2c_addr; /* 8-bit write-address form: 0xd2 is I2C address 0x69 */
    uint32_t demod_id;      /* 5: identification matched, 6: anything else */
    uint32_t spare1;
    uint32_t spare2;

    /* tuner record, written by the tuner part */
    uint8_t tn_ready;
    uint8_t tuner_i2c_addr; /* 8-bit form: 0x42 is I2C address 0x21, 0x40 is 0x20 */
    uint32_t tn_freq_mhz;
    uint32_t tn_sym_rate_ksps;
    uint32_t tn_pll_freq_khz;
    uint32_t tn_lpf_extra_khz;
    uint32_t tn_xtal_khz;
    uint16_t tn_spare_a;
    uint32_t tn_spare_b;
    uint8_t tn_variant_a;
    uint8_t tn_variant_b;

    /* board configuration */
    uint32_t iq_inverted;
    uint32_t r30_bit4_set;
    uint32_t spectrum_invert;
    uint32_t lnb_en_pol;
    uint32_t lnb_vsel_pol;
    uint32_t lnb_vsel_off_level;
    uint32_t tone_idle_mode;
    uint32_t r29_bit6_set;
    uint32_t ts_out_mode;
    uint32_t spare3;
    uint32_t r29_bit5_set;
    uint32_t spare4;
    uint32_t ts_parallel_clock_sel;
    uint8_t spare5;
    uint8_t spare6;
    uint32_t ts_auto_clock_serial;
    uint32_t ts_auto_clock_parallel;
    uint32_t ts_auto_clock_slow_parallel;
    uint32_t fd_bit6_clear;
    uint32_t spare7;
    uint32_t spare8;
    uint32_t spare9;
    uint32_t lnb_on;
    uint32_t lnb_tone_on;
    uint32_t lnb_18v;
    uint32_t spare10;
    uint32_t spare11;
    uint32_t spare12;
    uint8_t spare13;
    uint8_t spare14[8];
    uint32_t spare15;
    uint8_t spare16;
    uint8_t spare17[8];
    uint32_t diseqc_envelope;
    uint32_t unicable_enabled;
    uint8_t unicable_bank;
    uint8_t unicable_ub;
    uint16_t unicable_ub_freq_mhz;
    uint8_t unicable_ub_count;
    uint16_t spare18[8];

    /* run-time state, written by the library */
    uint32_t cci_check_pending;
    uint32_t s2_restart_done;
    uint32_t clock_ratio_pending;
    uint8_t locked_once;
    uint32_t mclk_khz;
    uint32_t ts_serial_mclk_khz;
    uint32_t bs_cursor_end;
    uint16_t bs_cursor;
    uint16_t bs_verified_count;
    uint16_t bs_tp_count;
    uint32_t bs_cursor_freq_khz;
    uint32_t bs_abort; /* written by other threads: reach it through an atomic access */
    uint8_t bs_pass_count;
    uint32_t delivery_request;
    uint32_t delivery_current;
    uint32_t tuner_freq_khz;
    uint32_t sym_rate_ksps;
    uint32_t spare19;
    int32_t carrier_offset_khz;
    uint32_t offset_limit_enabled;
    uint32_t offset_limit_khz;

    /* version */
    uint32_t driver_version;
    uint32_t driver_date;

    /* register-bus callbacks, installed by vx_fe_dmd_qz7k_config_default */
    int (*dmd_set_reg)(vx_fe_qz7k_handle* handle, uint8_t reg, uint8_t value);
    int (*dmd_get_reg)(vx_fe_qz7k_handle* handle, uint8_t reg, uint8_t* value);
    int (*write_fw)(vx_fe_qz7k_handle* handle, uint8_t reg, const uint8_t* data, uint32_t len);
    void (*spare_cb)(void);
    void (*delay_ms)(uint32_t ms);
    int (*tn_set_reg)(vx_fe_qz7k_handle* handle, uint8_t reg, uint8_t value);
    int (*tn_get_reg)(vx_fe_qz7k_handle* handle, uint8_t reg, uint8_t* value);

    /* Previous error-count reading, kept per device so that devices never report each other's
     * errors (appended after the callbacks; set by the defaults to 0xffff and 0). */
    uint32_t pre_total_packags;
    uint32_t pre_err_packags;
};

/* ---- device core ---- */
int vx_fe_dmd_qz7k_config_default(vx_fe_qz7k_handle* handle);
int vx_fe_dmd_qz7k_get_driver_version(vx_fe_qz7k_handle* handle, uint32_t* version, uint32_t* date);
int vx_fe_dmd_qz7k_global_reset(vx_fe_qz7k_handle* handle);
int vx_fe_dmd_qz7k_soft_reset(vx_fe_qz7k_handle* handle);
int vx_fe_dmd_qz7k_get_demod_id(vx_fe_qz7k_handle* handle, uint32_t* id);
int vx_fe_dmd_qz7k_set_high_Z_state(vx_fe_qz7k_handle* handle, uint32_t on);
int vx_fe_dmd_qz7k_sleep(vx_fe_qz7k_handle* handle);
int vx_fe_dmd_qz7k_wake_up(vx_fe_qz7k_handle* handle);
int vx_fe_dmd_qz7k_hard_reset(vx_fe_qz7k_handle* handle);
int vx_fe_dmd_qz7k_init(vx_fe_qz7k_handle* handle);
enum { VX_FE_QZ7K_MICROCODE_SIZE = 8192 };
/* The 8192-byte microcode image every later init downloads, for all devices of the process: a user's
 * own image in place of the embedded one, which is a placeholder. Null restores the embedded image.
 * The caller keeps the image alive and unchanged for as long as any init may use it. */
void vx_fe_dmd_qz7k_set_microcode(const uint8_t* image);
void vx_fe_dummy_function(void);

/* ---- tuner ---- */
int vx_fe_tn_set_freq_qz7000(vx_fe_qz7k_handle* handle, uint32_t freq_khz, uint32_t sym_rate_ksps,
                             uint32_t lpf_extra_khz);
int vx_fe_tn_set_tuner_qz7000(vx_fe_qz7k_handle* handle, uint32_t freq_mhz, uint32_t sym_rate_ksps);
int vx_fe_tn_get_tuner_freq_offset_qz7000(vx_fe_qz7k_handle* handle);
int vx_fe_tn_init_qz7000(vx_fe_qz7k_handle* handle);
int vx_fe_tn_wakeup_qz7000(vx_fe_qz7k_handle* handle);
int vx_fe_tn_sleep_qz7000(vx_fe_qz7k_handle* handle);
int vx_fe_tn_get_gain_qz7000(vx_fe_qz7k_handle* handle, int32_t* gain);
int16_t vx_fe_tn_get_signal_strength_qz7000(vx_fe_qz7k_handle* handle);

/* Process-wide tuner slots, shared by every device; filled by vx_fe_dmd_qz7k_init. */
extern int (*vx_fe_tn_set_tuner)(vx_fe_qz7k_handle* handle, uint32_t freq_khz, uint32_t sym_rate_ksps,
                                 uint32_t lpf_extra_khz);
extern int (*vx_fe_tn_get_offset)(vx_fe_qz7k_handle* handle);
extern int (*vx_fe_tn_get_gain)(vx_fe_qz7k_handle* handle, int32_t* gain);
extern int (*vx_fe_tn_sleep)(vx_fe_qz7k_handle* handle);
extern int (*vx_fe_tn_wake_up)(vx_fe_qz7k_handle* handle);
extern int (*vx_fe_tn_cal_offset)(vx_fe_qz7k_handle* handle);

/* ---- channel acquisition ---- */
int vx_fe_dmd_qz7k_connect(vx_fe_qz7k_handle* handle, uint32_t freq_mhz, uint32_t sym_rate_ksps, uint32_t delivery);

/* ---- transport stream ---- */
int vx_fe_dmd_qz7k_change_ts_out_mode(vx_fe_qz7k_handle* handle, uint32_t mode);

/* ---- reception status and quality ---- */
int vx_fe_dmd_qz7k_get_pure_lock(vx_fe_qz7k_handle* handle, vx_fe_lock_state* state);
int vx_fe_dmd_qz7k_get_channel_info(vx_fe_qz7k_handle* handle, vx_fe_qz7k_channel_info* info);
int vx_fe_dmd_qz7k_get_lock_state(vx_fe_qz7k_handle* handle, vx_fe_lock_state* state);
int vx_fe_dmd_qz7k_get_snr(vx_fe_qz7k_handle* handle, uint32_t* snr);
int vx_fe_dmd_qz7k_get_per(vx_fe_qz7k_handle* handle, uint32_t* total, uint32_t* errors);
int vx_fe_dmd_qz7k_get_strength(vx_fe_qz7k_handle* handle, uint8_t* strength);
int vx_fe_dmd_qz7k_get_sat_quality(vx_fe_qz7k_handle* handle, uint8_t* quality);

/* ---- satellite equipment ---- */
int vx_fe_dmd_qz7k_set_LNB(vx_fe_qz7k_handle* handle, uint32_t supply, uint32_t tone, uint32_t volt18,
                           uint32_t envelope);
int vx_fe_dmd_qz7k_DiSEqC_send_tone_burst(vx_fe_qz7k_handle* handle, uint32_t burst, uint32_t envelope);
int vx_fe_dmd_qz7k_DiSEqC_send_receive_msg(vx_fe_qz7k_handle* handle, vx_fe_diseqc_msg* msg);
/* Commands the single-cable router onto the transponder and tunes to the user band; *reached_khz is the
 * transponder frequency the router places on the band's centre. Returns the DiSEqC status, or the tuner
 * slot's; -11 when the tuner slot is empty. The blind scan takes any result as tuned: the router may
 * have heard the command even when the chip's end reported trouble. */
int vx_fe_unicable_set_tuner(vx_fe_qz7k_handle* handle, uint32_t freq_khz, uint32_t sym_rate_ksps,
                             uint32_t* reached_khz, uint8_t user_band, uint8_t bank, uint32_t ub_freq_mhz);
void vx_fe_dmd_qz7k_unicable_blind_detect(vx_fe_qz7k_handle* handle, uint32_t start_mhz, uint32_t end_mhz,
                                          vx_fe_unicable_ub_rec* records, uint32_t send_on);
int vx_fe_qz7k_unicable_scan_UB(void);

/* ---- blind scan ---- */
/* Finds the DVB-S and DVB-S2 transponders between begin_mhz and end_mhz (intermediate frequencies) and
 * leaves them first in info->tp_list, the failed candidates after them; info->tp_found counts them.
 * A range that begins at or above its end (or beyond the band) finds nothing.
 * Runs pass_count passes of the sweep_mode strategy in the caller's thread. Returns -3 for a record
 * without a list or capacity, -13 for an unknown sweep_mode, 0 otherwise (also after an abort). */
int vx_fe_dmd_qz7k_blindscan(vx_fe_qz7k_handle* handle, uint32_t begin_mhz, uint32_t end_mhz, vx_fe_bs_info* info);

/* ---- blind-scan control hooks ---- */
int vx_fe_dmd_qz7k_blindscan_abort(vx_fe_qz7k_handle* handle, uint32_t flag);
int vx_fe_dmd_qz7k_register_notify(vx_fe_bs_notify_fn callback);
extern vx_fe_bs_notify_fn vx_fe_bs_notify;

#ifdef __cplusplus
}
#endif

#endif /* VX_FE_QZ7000_H */
