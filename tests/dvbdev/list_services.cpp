// What the transport streams of a scene carry, for the device tests to check the Debian tools' finds
// against: one line a service, "FREQUENCY_KHZ POLARIZATION TSID SERVICE_ID TV|RADIO NAME".
#include <cstdio>
#include <exception>

#include "sim/scene.h"
#include "sim/ts/services.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: orv7_list_services SCENE\n");
        return 2;
    }
    try {
        const orv7::sim::Sky sky = orv7::sim::load_scene(argv[1]);
        for (const orv7::sim::Satellite& sat : sky.satellites)
            for (std::size_t i = 0; i < sat.transponders.size(); ++i) {
                const auto plan = orv7::sim::ts::plan_multiplex(sat, i, sky.seed);
                for (const auto& s : plan.services)
                    std::printf("%u %s %u %u %s %s\n", plan.transponder.frequency_khz,
                                plan.transponder.polarisation == orv7::sim::Polarisation::horizontal ? "HORIZONTAL"
                                                                                                     : "VERTICAL",
                                plan.transport_stream_id, s.id,
                                s.kind == orv7::sim::ts::ServiceKind::tv ? "TV" : "RADIO", s.name.c_str());
            }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orv7_list_services: %s\n", e.what());
        return 1;
    }
    return 0;
}
