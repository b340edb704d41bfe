// The QZ7000 DVB frontend adapter: the per-device record and the module's exported entry points.
#pragma once

#include <atomic>
#include <cstddef>

#include "chip/vx_fe_qz7000.h"
#include "kernel/dvb_frontend.h"
#include "kernel/i2c.h"
#include "kernel/moduleparam.h"
#include "kernel/mutex.h"

struct task_struct;

// Module parameter "debug": nonzero enables the adapter's diagnostic lines. Read on every use, so a
// change at run time takes effect at once.
extern std::atomic<int> debug;

// Bit of bs_flags: a blind-scan worker exists and has not finished; it owns the chip meanwhile.
inline constexpr long ORV7_BS_RUNNING = 0;

enum {
    ORV7_TUNE_IDLE = 0,       // nothing to do (or the last connect failed, or the rate was too low)
    ORV7_TUNE_REQUESTED = 1,  // the next tune call connects
    ORV7_TUNE_WAIT_LOCK = 2,  // connected; waiting for lock
    ORV7_TUNE_LOCKED = 3,     // lock seen; tracking
};

inline constexpr int ORV7_BS_MAX_RESULTS = 200;

// One transponder found by a blind scan, in the Linux enumerations.
struct orv7_bs_result {
    std::uint32_t frequency;        // kHz
    std::uint32_t symbol_rate;      // Sym/s
    std::uint32_t delivery_system;  // enum fe_delivery_system
    std::uint32_t inversion;        // enum fe_spectral_inversion
    std::uint32_t pilot;            // enum fe_pilot
    std::uint32_t fec;              // enum fe_code_rate
    std::uint32_t modulation;       // enum fe_modulation
    std::uint32_t rolloff;          // enum fe_rolloff
};

// One per attached chip, zero-filled at attach. The chip handle is embedded, so the bus callbacks
// find the bus from the handle's address; the frontend's demodulator_priv points back here.
struct orv7_state {
    struct i2c_adapter* i2c;
    struct dvb_frontend frontend;
    vx_fe_qz7k_handle handle;
    std::uint32_t tune_state;
    unsigned long bs_flags;  // atomic bit operations only
    std::int32_t bs_status;
    std::uint32_t bs_freq_min_mhz;
    std::uint32_t bs_freq_max_mhz;
    std::uint32_t bs_sr_min_msps;
    std::uint32_t bs_sr_max_msps;
    std::int32_t bs_result_count;
    std::int32_t bs_selected;
    struct orv7_bs_result bs_results[ORV7_BS_MAX_RESULTS];
    struct task_struct* bs_task;
    struct mutex lock;  // serialises this device's library calls
};

// The record that contains a chip handle.
inline orv7_state* orv7_state_of(vx_fe_qz7k_handle* handle)
{
    return reinterpret_cast<orv7_state*>(reinterpret_cast<char*>(handle) - offsetof(orv7_state, handle));
}

// Attaches a QZ7000 on the bus: brings the chip up, puts it to sleep, returns its frontend (or null
// when memory is short). The chip's identity is not checked.
struct dvb_frontend* orv7_attach(struct i2c_adapter* i2c);

// The operations table every attached frontend gets a copy of.
extern const struct dvb_frontend_ops orv7_ops;

// ---- frontend operations ----
void orv7_release(struct dvb_frontend* fe);
int orv7_init(struct dvb_frontend* fe);
int orv7_sleep(struct dvb_frontend* fe);
enum dvbfe_algo orv7_get_algo(struct dvb_frontend* fe);

int orv7_tune(struct dvb_frontend* fe, bool re_tune, unsigned int mode_flags, unsigned int* delay,
              enum fe_status* status);
int orv7_read_status(struct dvb_frontend* fe, enum fe_status* status);
int orv7_get_frontend(struct dvb_frontend* fe, struct dtv_frontend_properties* props);

int orv7_read_snr(struct dvb_frontend* fe, u16* snr);
int orv7_read_signal_strength(struct dvb_frontend* fe, u16* strength);
int orv7_read_ber(struct dvb_frontend* fe, u32* ber);
int orv7_get_property(struct dvb_frontend* fe, struct dtv_property* tvp);
int orv7_set_voltage(struct dvb_frontend* fe, enum fe_sec_voltage voltage);
int orv7_set_tone(struct dvb_frontend* fe, enum fe_sec_tone_mode tone);
int orv7_diseqc_send_burst(struct dvb_frontend* fe, enum fe_sec_mini_cmd minicmd);
int orv7_send_diseqc_msg(struct dvb_frontend* fe, struct dvb_diseqc_master_cmd* cmd);
int orv7_receive_diseqc_msg(struct dvb_frontend* fe, struct dvb_diseqc_slave_reply* reply);
