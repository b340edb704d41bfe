// The blind scan's two control hooks: the abort request another thread may make while a scan runs,
// and the process-wide notification callback.
#include "chip/regio.h"
#include "chip/vx_fe_qz7000_internal.h"

using namespace orv7::chip;

namespace {

// The callback is always called with (event, data); the do-nothing default takes them and drops them.
void ignore_notification(std::uint32_t /*event*/, void* /*data*/) { vx_fe_dummy_function(); }

}  // namespace

vx_fe_bs_notify_fn vx_fe_bs_notify = ignore_notification;

int vx_fe_dmd_qz7k_blindscan_abort(vx_fe_qz7k_handle* h, std::uint32_t flag)
{
    store_shared(h->bs_abort, flag == 1 ? 1u : 0u);
    return VX_FE_OK;
}

int vx_fe_dmd_qz7k_register_notify(vx_fe_bs_notify_fn callback)
{
    if (callback == nullptr)
        return VX_FE_ERR_NO_CALLBACK;
    store_shared(vx_fe_bs_notify, callback);
    return VX_FE_OK;
}
