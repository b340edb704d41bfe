// The device nodes a device server offers, by name below /dev/dvb: for each adapter N its frontend
// ("adapterN/frontend0"), demux and DVR ("adapterN/demux0", "adapterN/dvr0"), and the frontend's
// blind-scan control files ("adapterN/frontend0/bs_ctrl", bs_info, bs_progress), which programs under
// `orv7 run` reach as /proc/orv7/adapterN/frontend0/...
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/dvbdev/demux.h"
#include "host/dvbdev/frontend_device.h"
#include "host/dvbdev/open_file.h"
#include "host/dvbdev/protocol.h"
#include "host/scan/control_file.h"

namespace orv7::host {

class DeviceTree {
public:
    DeviceTree();
    ~DeviceTree();
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    // Adds adapter `index` over a frontend (which must outlive the tree), with its control files and
    // the source of its transport stream (none: no packets come).
    void add_adapter(int index, Frontend& frontend, std::vector<std::shared_ptr<ControlFile>> control_files = {},
                     TsSource* source = nullptr);

    // open(2) of a node by name: 0 with *file and *kind, or a negative errno (-ENOENT for no such node).
    int open(const std::string& name, int flags, std::shared_ptr<OpenFile>* file, dvbdev::wire::Kind* kind);

    // The nodes, one a line: "dev adapter0/frontend0" for a device, "file adapter0/frontend0/bs_ctrl
    // 644" (octal permission bits) for a control file.
    std::string listing() const;

    // The adapters go away: the demuxes' waits end with -ENODEV.
    void unregister();

    Demux* demux(int index);

private:
    struct Adapter;
    std::vector<std::unique_ptr<Adapter>> adapters_;
};

}  // namespace orv7::host
