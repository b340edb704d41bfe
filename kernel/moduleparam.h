// Module parameters: named integer settings of a driver that can be read and changed at run time
// (the sysfs parameter files of a real module). A driver defines one with ORV7_MODULE_PARAM_INT; the
// host and the tools reach it by name.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace orv7::kernel {

struct ModuleParam {
    const char* name;
    std::atomic<int>* value;
    unsigned perm;
    const char* description;
};

// Registration at static-initialisation time; returns true so that it can initialise a constant.
bool register_param(const ModuleParam& param);

std::optional<int> get_param(const std::string& name);
// False when no parameter of that name exists.
bool set_param(const std::string& name, int value);
std::vector<ModuleParam> list_params();

}  // namespace orv7::kernel

// Defines `std::atomic<int> name` with its default and registers it.
#define ORV7_MODULE_PARAM_INT(name, default_value, perm, description)                                                  \
    std::atomic<int> name{default_value};                                                                              \
    static const bool name##_param_registered = ::orv7::kernel::register_param({#name, &name, perm, description})
