// The QZ7000 DVB frontend adapter: the per-device record and the module's exported entry points.
#pragma once

#include <atomic>
#include <cstddef>

#include "adapter/orv7_bs_limits.h"
#include "chip/vx_fe_qz7000.h"
#include "kernel/dvb_frontend.h"
#include "kernel/i2c.h"
#include "kernel/moduleparam.h"
#include "kernel/mutex.h"

struct task_struct;
struct proc_dir_entry;
struct file_operations;

// Module parameter "debug": nonzero enables the adapter's diagnostic lines. Read on every use, so a
// change at run time takes effect at once.
extern std::atomic<int> debug;

// Bit of bs_flags: a blind-scan worker exists and has not finished; it owns the chip meanwhile.
inline constexpr long ORV7_BS_RUNNING = 0;
// Bit of bs_flags: a scan has tuned the chip since the DVB core's last tune, so the next tune connects
// again to what the core asked for, and until then the frontend reports no lock.
inline constexpr long ORV7_BS_RETUNE = 1;
// Bit of bs_flags: the chip was asleep (frontend closed) when the scan started; the worker wakes it.
inline constexpr long ORV7_BS_WAKE = 2;
// Bit of fe_flags: the frontend is open (between init and sleep), so its users expect the chip awake.
inline constexpr long ORV7_FE_OPEN = 0;

enum {
    ORV7_TUNE_IDLE = 0,       // nothing to do (or the last connect failed, or the rate was too low)
    ORV7_TUNE_REQUESTED = 1,  // the next tune call connects
    ORV7_TUNE_WAIT_LOCK = 2,  // connected; waiting for lock
    ORV7_TUNE_LOCKED = 3,     // lock seen; tracking
};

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

// How far a running scan has got, as bs_progress shows it. The scanning thread writes it while anyone
// may read it: atomic accesses only.
struct orv7_bs_progress {
    std::uint32_t position_khz;  // the sweep's tuner position
    std::uint32_t pass;          // index of the pass running, 0 first
    std::uint32_t candidates;    // carriers in the candidate list
    std::uint32_t verified;      // candidates verified as transponders
};

// A result's reception as the re-check measured it once locked, as bs_quality shows it. A field the
// chip library could not measure is left out of `measured`.
struct orv7_bs_quality {
    std::int32_t cnr_mdb;    // C/N, 0.001 dB
    std::uint32_t strength;  // signal strength on the DVB core's scale, 0..65535
    std::uint32_t measured;  // ORV7_BS_CNR_MEASURED, ORV7_BS_STRENGTH_MEASURED
};
inline constexpr std::uint32_t ORV7_BS_CNR_MEASURED = 1;
inline constexpr std::uint32_t ORV7_BS_STRENGTH_MEASURED = 2;

inline constexpr int ORV7_BS_FILES = 4;  // bs_ctrl, bs_info, bs_progress, bs_quality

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
    // Scan start, stop, close and release, one at a time: each owns bs_task while it holds this. The
    // worker never takes it, so a stopper may hold it while it waits for the worker.
    struct mutex bs_lock;
    unsigned long fe_flags;  // atomic bit operations only
    struct orv7_bs_progress bs_progress;
    struct proc_dir_entry* bs_files[ORV7_BS_FILES];          // the control files, removed at release
    struct orv7_bs_quality bs_quality[ORV7_BS_MAX_RESULTS];  // beside bs_results, index for index
};

// The record that contains a chip handle.
inline orv7_state* orv7_state_of(vx_fe_qz7k_handle* handle)
{
    return reinterpret_cast<orv7_state*>(reinterpret_cast<char*>(handle) - offsetof(orv7_state, handle));
}

// Attaches a QZ7000 on the bus: brings the chip up, puts it to sleep, returns its frontend (or null
// when memory is short). The chip's identity is not checked.
struct dvb_frontend* orv7_attach(struct i2c_adapter* i2c);

// Creates the frontend's control files "bs_ctrl", "bs_info" (0644), "bs_progress" and "bs_quality"
// (0444) in `parent`; 0, or -ENOMEM when bs_ctrl or bs_info cannot be created (those made before it
// stay). The read-only files are a help for the user, not part of the scan's interface: without them
// the result is still 0. A second call moves them (the first set is removed); release removes them.
int orv7_proc_init(struct dvb_frontend* fe, struct proc_dir_entry* parent);

// The handlers of bs_ctrl and bs_info (and of the read-only bs_progress and bs_quality).
extern const struct file_operations orv7_blindscan_ctrl_fops;
extern const struct file_operations orv7_blindscan_info_fops;
extern const struct file_operations orv7_blindscan_progress_fops;
extern const struct file_operations orv7_blindscan_quality_fops;

// The blind-scan worker's thread function (data: the orv7_state); always 0.
int orv7_do_blindscan(void* data);
// The notification callback the worker registers with the chip library.
void orv7_blindscan_cb(std::uint32_t event, void* data);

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

// What the driver found at attach, as a driver tells it in its log: the identification the chip
// library read (5: a QZ7000, 6: anything else) and the library's version words. 0; -ERESTARTSYS when
// interrupted while waiting for the device.
struct orv7_identity {
    std::uint32_t demod_id;
    std::uint32_t driver_version;  // 0xMMmmpp
    std::uint32_t driver_date;
};
int orv7_get_identity(struct dvb_frontend* fe, struct orv7_identity* identity);

// A frontend's single-cable installation (EN 50494): the receiver's user band (0 to 7), its centre
// frequency (950 to 2150 MHz) and the bank that tunes and scans reach through the router (0 to 7: bit 2
// the position, bit 1 horizontal, bit 0 high band).
struct orv7_single_cable {
    std::uint8_t user_band;
    std::uint16_t frequency_mhz;
    std::uint8_t bank;
};

// Puts the frontend's tunes and blind scans through a single-cable router from the next one on (the
// chip library sends the router its channel change and stays on the user band), or, with null, back
// onto the plain cable. 0; -EINVAL for a value out of range (nothing changes); -EBUSY while a blind
// scan owns the chip; -ERESTARTSYS when interrupted while waiting for the device.
int orv7_set_single_cable(struct dvb_frontend* fe, const struct orv7_single_cable* setting);
