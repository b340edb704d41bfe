/*
 * Keeps registered module parameters in one process-wide list under one mutex; lookups scan it in
 * order, so of two entries with one name the first one wins. Function-local statics let static
 * initialisers in other files register before main runs.
 */
#include "moduleparam.h"

#include <mutex>

namespace orv7::kernel {

namespace {

std::mutex& registry_mutex()
{
    static std::mutex m;
    return m;
}

std::vector<ModuleParam>& registry()
{
    static std::vector<ModuleParam> params;
    return params;
}

}  // namespace

bool register_param(const ModuleParam& param)
{
    std::lock_guard lk(registry_mutex());
    registry().push_back(param);
    return true;
}

std::optional<int> get_param(const std::string& name)
{
    std::lock_guard lk(registry_mutex());
    for (const ModuleParam& p : registry())
        if (name == p.name)
            return p.value->load();
    return std::nullopt;
}

bool set_param(const std::string& name, int value)
{
    std::lock_guard lk(registry_mutex());
    for (const ModuleParam& p : registry())
        if (name == p.name) {
            p.value->store(value);
            return true;
        }
    return false;
}

std::vector<ModuleParam> list_params()
{
    std::lock_guard lk(registry_mutex());
    // Copies the entries; their value pointers still reach the live atomics.
    return registry();
}

}  // namespace orv7::kernel
