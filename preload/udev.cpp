// libudev's device discovery, interposed for the "dvb" subsystem: an enumeration that matches it lists
// the server's device nodes, and the devices made from them answer as the kernel's DVB devices do in
// udev's database (DEVNAME, DVB_ADAPTER_NUM, DVB_DEVICE_TYPE, DVB_DEVICE_NUM, MAJOR, MINOR), without a
// parent. libdvbv5 (dvb-fe-tool, dvbv5-zap, dvbv5-scan) finds its devices this way. Every other object
// and call goes to the real libudev.
#include <dlfcn.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "preload/client.h"

using namespace orv7::preload;

// Interposes libudev exports, found through RTLD_NEXT, so that while active() holds, an
// enumeration that matched "dvb" lists syspaths built from the server's /dev/dvb nodes, and
// lookups by syspath, devnum, sysname or device id return Device objects made here. Objects made
// here are known by their address in entries() or devices(), both guarded by g_lock; each hook
// checks that first and passes anything else to the real function. An enumeration's list is
// replaced only if udev_enumerate_add_match_subsystem("dvb") was called on it before
// udev_enumerate_get_list_entry. Neither Entries nor Devices are ever deleted.
struct udev;
struct udev_enumerate;
struct udev_device;
struct udev_list_entry;

namespace {

// Resolves the definition of name that comes after this library in symbol search order, giving the
// real libudev function, or null if no later object exports it.
template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The function-local static resolves the real symbol once per hook, on its first call; C++ makes
// that initialisation thread-safe.
#define NEXT(ret, name, ...) static const auto real = next<ret (*)(__VA_ARGS__)>(#name)

// Handed out as udev_list_entry*: the opaque pointer is the Entry itself, and its presence in
// entries() is what tells the hooks it belongs here.
struct Entry {
    std::string name;
    std::string value;
    Entry* next = nullptr;
};

// Handed out as udev_device*; refs starts at 1 for the caller that receives it from make_device.
struct Device {
    int refs = 1;
    udev* owner = nullptr;
    Device* parent = nullptr;  // the board the DVB devices sit on (libdvbv5 keeps no device without one)
    std::string subsystem = "dvb";
    std::string node;  // "adapter0/frontend0"
    std::string syspath, sysname, sysnum, devpath, devnode, type;
    // Character device number with major 212 and the server's minor; 0 for a board.
    dev_t devnum = 0;
    // The nodes of one linked list built by make_list, so front() is also the list head given out
    // as the properties list.
    std::vector<Entry*> properties;
};

// Guards entries(), devices(), dvb_enums() and each Device's refs.
std::mutex g_lock;
// Function-local, made on first use and never destroyed: calls may come at any time, exit included.
std::set<const void*>& entries()
{
    static auto* e = new std::set<const void*>;
    return *e;
}
std::set<const void*>& devices()
{
    static auto* d = new std::set<const void*>;
    return *d;
}
std::map<const void*, Entry*>& dvb_enums()  // enumerations matching "dvb", and their list
{
    // The mapped list is null from the match until udev_enumerate_get_list_entry builds one.
    static auto* e = new std::map<const void*, Entry*>;
    return *e;
}

// Links the Entries in input order and registers each one; the caller must hold g_lock. Empty
// input gives null.
Entry* make_list(const std::vector<std::pair<std::string, std::string>>& items)
{
    Entry* head = nullptr;
    Entry* prev = nullptr;
    for (const auto& [name, value] : items) {
        auto* e = new Entry{name, value};
        entries().insert(e);
        (prev != nullptr ? prev->next : head) = e;
        prev = e;
    }
    return head;
}

// Compares the address only, so a real libudev pointer can be tested without being dereferenced.
bool is_entry(const void* p)
{
    std::lock_guard lk(g_lock);
    return entries().count(p) != 0;
}

Device* as_device(udev_device* d)
{
    std::lock_guard lk(g_lock);
    return devices().count(d) != 0 ? reinterpret_cast<Device*>(d) : nullptr;
}

// The server's device nodes, "adapterN/frontend0" and the rest, with their number.
struct Node {
    std::string name;
    int adapter = 0;
    std::string type;
    unsigned minor = 0;
};

// Probes adapters 0 to 63 for frontend0, demux0 and dvr0, and stops at the first adapter with none
// of them. Example: adapter0 has frontend0 and dvr0, adapter1 has nothing, so two Nodes come back
// and the loop ends at a = 1; an adapter2 would not be seen.
std::vector<Node> dvb_nodes()
{
    std::vector<Node> out;
    // While active() is false no node is listed, so every lookup below falls through to the real
    // libudev.
    if (!active())
        return out;
    for (int a = 0; a < 64; ++a) {
        bool any = false;
        for (const char* type : {"frontend", "demux", "dvr"}) {
            const std::string name = "adapter" + std::to_string(a) + "/" + type + "0";
            const PathInfo info = lookup_path(("/dev/dvb/" + name).c_str());
            if (info.type != PathInfo::Type::device)
                continue;
            out.push_back({name, a, type, info.minor});
            any = true;
        }
        if (!any)
            break;
    }
    return out;
}

// Example: adapter 1, type "demux" gives "/sys/devices/virtual/dvb/dvb1.demux0".
std::string syspath_of(const Node& n)
{
    return "/sys/devices/virtual/dvb/dvb" + std::to_string(n.adapter) + "." + n.type + "0";
}

udev_device* make_device(udev* u, const Node& n)
{
    auto* d = new Device;
    d->owner = u;
    d->node = n.name;
    d->sysname = "dvb" + std::to_string(n.adapter) + "." + n.type + "0";
    d->syspath = syspath_of(n);
    // Dropping the first four characters removes "/sys", leaving
    // "/devices/virtual/dvb/dvb1.demux0" in the example above.
    d->devpath = d->syspath.substr(4);
    d->devnode = "/dev/dvb/" + n.name;
    d->sysnum = "0";
    d->type = n.type;
    // 212 is the Linux DVB character major; the minor is the one the server reported.
    d->devnum = makedev(212, n.minor);
    // Held for make_list and both inserts into devices().
    std::lock_guard lk(g_lock);
    // Properties are kept in name order.
    Entry* props = make_list({{"DEVNAME", d->devnode},
                              {"DEVPATH", d->devpath},
                              {"DVB_ADAPTER_NUM", std::to_string(n.adapter)},
                              {"DVB_DEVICE_NUM", "0"},
                              {"DVB_DEVICE_TYPE", n.type},
                              {"MAJOR", "212"},
                              {"MINOR", std::to_string(n.minor)},
                              {"SUBSYSTEM", "dvb"}});
    for (Entry* e = props; e != nullptr; e = e->next)
        d->properties.push_back(e);
    devices().insert(d);
    // A platform device of its own, as a board on no bus the tools know: libdvbv5 keeps no device
    // without a parent. The device holds it.
    auto* board = new Device;
    // A new board is made for each device, so two DVB devices never share one parent object.
    board->owner = u;
    board->subsystem = "platform";
    board->sysname = "orv7";
    board->syspath = "/sys/devices/platform/orv7";
    board->devpath = "/devices/platform/orv7";
    Entry* board_props =
        make_list({{"DEVPATH", board->devpath}, {"MODALIAS", "platform:orv7"}, {"SUBSYSTEM", "platform"}});
    for (Entry* e = board_props; e != nullptr; e = e->next)
        board->properties.push_back(e);
    devices().insert(board);
    d->parent = board;
    return reinterpret_cast<udev_device*>(d);
}

// Returns a fresh Device for the first matching node, so two lookups of the same node give two
// distinct objects, each with refs 1; null if none matches.
udev_device* find_device(udev* u, bool (*match)(const Node&, const void*), const void* key)
{
    for (const Node& n : dvb_nodes())
        if (match(n, key))
            return make_device(u, n);
    return nullptr;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// The match is recorded and still passed on, so the real enumeration keeps it; emplace leaves an
// already recorded enumeration as it is.
EXPORT int udev_enumerate_add_match_subsystem(udev_enumerate* e, const char* subsystem)
{
    NEXT(int, udev_enumerate_add_match_subsystem, udev_enumerate*, const char*);
    if (active() && subsystem != nullptr && std::strcmp(subsystem, "dvb") == 0) {
        std::lock_guard lk(g_lock);
        dvb_enums().emplace(e, nullptr);
    }
    return real(e, subsystem);
}

// Each call builds a new list from the nodes present now; the previous list leaves the map but
// stays in entries().
EXPORT udev_list_entry* udev_enumerate_get_list_entry(udev_enumerate* e)
{
    NEXT(udev_list_entry*, udev_enumerate_get_list_entry, udev_enumerate*);
    {
        std::lock_guard lk(g_lock);
        auto it = dvb_enums().find(e);
        if (it == dvb_enums().end())
            return real(e);
    }
    // The server's devices take the place of the machine's: they are what /dev/dvb shows.
    std::vector<std::pair<std::string, std::string>> items;
    // Each list entry's value is empty, and its name is the syspath that
    // udev_device_new_from_syspath accepts.
    for (const Node& n : dvb_nodes())
        items.emplace_back(syspath_of(n), "");
    std::lock_guard lk(g_lock);
    Entry* list = make_list(items);
    dvb_enums()[e] = list;
    return reinterpret_cast<udev_list_entry*>(list);
}

EXPORT udev_enumerate* udev_enumerate_unref(udev_enumerate* e)
{
    NEXT(udev_enumerate*, udev_enumerate_unref, udev_enumerate*);
    {
        std::lock_guard lk(g_lock);
        dvb_enums().erase(e);  // its list stays: entries may still be held
    }
    return real(e);
}

// The last Entry's next is null, which ends the caller's iteration.
EXPORT udev_list_entry* udev_list_entry_get_next(udev_list_entry* e)
{
    NEXT(udev_list_entry*, udev_list_entry_get_next, udev_list_entry*);
    if (is_entry(e))
        return reinterpret_cast<udev_list_entry*>(reinterpret_cast<Entry*>(e)->next);
    return real(e);
}

EXPORT const char* udev_list_entry_get_name(udev_list_entry* e)
{
    NEXT(const char*, udev_list_entry_get_name, udev_list_entry*);
    if (is_entry(e))
        return reinterpret_cast<Entry*>(e)->name.c_str();
    return real(e);
}

EXPORT const char* udev_list_entry_get_value(udev_list_entry* e)
{
    NEXT(const char*, udev_list_entry_get_value, udev_list_entry*);
    if (is_entry(e))
        return reinterpret_cast<Entry*>(e)->value.c_str();
    return real(e);
}

// Searches from e towards the end only, not from the head of its list; a null name matches
// nothing.
EXPORT udev_list_entry* udev_list_entry_get_by_name(udev_list_entry* e, const char* name)
{
    NEXT(udev_list_entry*, udev_list_entry_get_by_name, udev_list_entry*, const char*);
    if (!is_entry(e))
        return real(e, name);
    for (Entry* x = reinterpret_cast<Entry*>(e); x != nullptr; x = x->next)
        if (name != nullptr && x->name == name)
            return reinterpret_cast<udev_list_entry*>(x);
    return nullptr;
}

// Only an exact syspath string from syspath_of matches; anything else goes to the real call.
EXPORT udev_device* udev_device_new_from_syspath(udev* u, const char* syspath)
{
    NEXT(udev_device*, udev_device_new_from_syspath, udev*, const char*);
    if (syspath != nullptr)
        if (udev_device* d = find_device(
                u, [](const Node& n, const void* k) { return syspath_of(n) == static_cast<const char*>(k); }, syspath))
            return d;
    return real(u, syspath);
}

// Only character lookups ('c') are checked, against major 212 and each node's minor.
EXPORT udev_device* udev_device_new_from_devnum(udev* u, char type, dev_t devnum)
{
    NEXT(udev_device*, udev_device_new_from_devnum, udev*, char, dev_t);
    if (type == 'c')
        if (udev_device* d = find_device(
                u, [](const Node& n, const void* k) { return makedev(212, n.minor) == *static_cast<const dev_t*>(k); },
                &devnum))
            return d;
    return real(u, type, devnum);
}

// The sysname must be exactly like "dvb0.frontend0"; any other subsystem goes to the real call.
EXPORT udev_device* udev_device_new_from_subsystem_sysname(udev* u, const char* subsystem, const char* sysname)
{
    NEXT(udev_device*, udev_device_new_from_subsystem_sysname, udev*, const char*, const char*);
    if (subsystem != nullptr && sysname != nullptr && std::strcmp(subsystem, "dvb") == 0)
        if (udev_device* d = find_device(
                u,
                [](const Node& n, const void* k) {
                    return "dvb" + std::to_string(n.adapter) + "." + n.type + "0" == static_cast<const char*>(k);
                },
                sysname))
            return d;
    return real(u, subsystem, sysname);
}

// Example: id "c212:3" scans as major 212, minor 3 and looks up makedev(212, 3); block ids, other
// majors or ids that fail to scan go to the real call.
EXPORT udev_device* udev_device_new_from_device_id(udev* u, const char* id)
{
    NEXT(udev_device*, udev_device_new_from_device_id, udev*, const char*);
    unsigned major_number = 0, minor_number = 0;
    if (id != nullptr && std::sscanf(id, "c%u:%u", &major_number, &minor_number) == 2 && major_number == 212) {
        const dev_t devnum = makedev(212, minor_number);
        if (udev_device* d = find_device(
                u, [](const Node& n, const void* k) { return makedev(212, n.minor) == *static_cast<const dev_t*>(k); },
                &devnum))
            return d;
    }
    return real(u, id);
}

// Registration is checked before the lock is taken here, since as_device takes g_lock itself.
EXPORT udev_device* udev_device_ref(udev_device* d)
{
    NEXT(udev_device*, udev_device_ref, udev_device*);
    if (Device* x = as_device(d)) {
        std::lock_guard lk(g_lock);
        ++x->refs;
        return d;
    }
    return real(d);
}

// When refs reaches zero the Device leaves devices(), so later calls with that pointer go to the
// real libudev; its board stays registered. Null is returned in every case.
EXPORT udev_device* udev_device_unref(udev_device* d)
{
    NEXT(udev_device*, udev_device_unref, udev_device*);
    if (Device* x = as_device(d)) {
        std::lock_guard lk(g_lock);
        if (--x->refs == 0)
            devices().erase(x);  // its entries stay valid: a caller may still hold one
        return nullptr;
    }
    return real(d);
}

// Defines a string getter that answers for a registered Device and otherwise forwards;
// [[maybe_unused]] is there because some expressions ignore x.
#define DEVICE_STRING(fn, expr)                                                                                        \
    EXPORT const char* fn(udev_device* d)                                                                              \
    {                                                                                                                  \
        NEXT(const char*, fn, udev_device*);                                                                           \
        if ([[maybe_unused]] Device* x = as_device(d))                                                                 \
            return expr;                                                                                               \
        return real(d);                                                                                                \
    }

DEVICE_STRING(udev_device_get_syspath, x->syspath.c_str())
DEVICE_STRING(udev_device_get_sysname, x->sysname.c_str())
DEVICE_STRING(udev_device_get_sysnum, x->sysnum.c_str())
DEVICE_STRING(udev_device_get_devpath, x->devpath.c_str())
DEVICE_STRING(udev_device_get_devnode, x->devnode.empty() ? nullptr : x->devnode.c_str())
DEVICE_STRING(udev_device_get_subsystem, x->subsystem.c_str())
DEVICE_STRING(udev_device_get_devtype, nullptr)
DEVICE_STRING(udev_device_get_driver, nullptr)
DEVICE_STRING(udev_device_get_action, nullptr)

EXPORT udev* udev_device_get_udev(udev_device* d)
{
    NEXT(udev*, udev_device_get_udev, udev_device*);
    if (Device* x = as_device(d))
        return x->owner;
    return real(d);
}

EXPORT dev_t udev_device_get_devnum(udev_device* d)
{
    NEXT(dev_t, udev_device_get_devnum, udev_device*);
    if (Device* x = as_device(d))
        return x->devnum;
    return real(d);
}

// Linear scan of the properties; a null key or an absent name gives null.
EXPORT const char* udev_device_get_property_value(udev_device* d, const char* key)
{
    NEXT(const char*, udev_device_get_property_value, udev_device*, const char*);
    if (Device* x = as_device(d)) {
        for (Entry* e : x->properties)
            if (key != nullptr && e->name == key)
                return e->value.c_str();
        return nullptr;
    }
    return real(d, key);
}

// The whole property list is reached from its head through udev_list_entry_get_next.
EXPORT udev_list_entry* udev_device_get_properties_list_entry(udev_device* d)
{
    NEXT(udev_list_entry*, udev_device_get_properties_list_entry, udev_device*);
    if (Device* x = as_device(d))
        return reinterpret_cast<udev_list_entry*>(x->properties.empty() ? nullptr : x->properties.front());
    return real(d);
}

// Only "dev" is answered, built from MINOR: MINOR "3" gives "212:3". The thread_local string holds
// until the same thread calls again. A board has no MINOR, so it gets null.
EXPORT const char* udev_device_get_sysattr_value(udev_device* d, const char* attr)
{
    NEXT(const char*, udev_device_get_sysattr_value, udev_device*, const char*);
    if (Device* x = as_device(d)) {
        if (attr != nullptr && std::strcmp(attr, "dev") == 0) {
            for (Entry* e : x->properties)
                if (e->name == "MINOR") {
                    static thread_local std::string dev;
                    dev = "212:" + e->value;
                    return dev.c_str();
                }
        }
        return nullptr;
    }
    return real(d, attr);
}

// The parent is returned without taking a reference; a board's parent is null.
EXPORT udev_device* udev_device_get_parent(udev_device* d)
{
    NEXT(udev_device*, udev_device_get_parent, udev_device*);
    if (Device* x = as_device(d))
        return reinterpret_cast<udev_device*>(x->parent);
    return real(d);
}

// Matches only when devtype is null and the subsystem equals a parent's: "platform" finds the
// board, any devtype gives null.
EXPORT udev_device* udev_device_get_parent_with_subsystem_devtype(udev_device* d, const char* subsystem,
                                                                  const char* devtype)
{
    NEXT(udev_device*, udev_device_get_parent_with_subsystem_devtype, udev_device*, const char*, const char*);
    if (Device* x = as_device(d)) {
        for (Device* p = x->parent; p != nullptr; p = p->parent)
            if (subsystem != nullptr && p->subsystem == subsystem && devtype == nullptr)
                return reinterpret_cast<udev_device*>(p);
        return nullptr;
    }
    return real(d, subsystem, devtype);
}

// Defines a list getter that gives an empty (null) list for a registered Device and otherwise
// forwards.
#define DEVICE_LIST(fn)                                                                                                \
    EXPORT udev_list_entry* fn(udev_device* d)                                                                         \
    {                                                                                                                  \
        NEXT(udev_list_entry*, fn, udev_device*);                                                                      \
        if (as_device(d) != nullptr)                                                                                   \
            return nullptr;                                                                                            \
        return real(d);                                                                                                \
    }

DEVICE_LIST(udev_device_get_devlinks_list_entry)
DEVICE_LIST(udev_device_get_tags_list_entry)
DEVICE_LIST(udev_device_get_current_tags_list_entry)
DEVICE_LIST(udev_device_get_sysattr_list_entry)

EXPORT int udev_device_has_tag(udev_device* d, const char* tag)
{
    NEXT(int, udev_device_has_tag, udev_device*, const char*);
    if (as_device(d) != nullptr)
        return 0;
    return real(d, tag);
}

// Devices made here always report themselves as initialized.
EXPORT int udev_device_get_is_initialized(udev_device* d)
{
    NEXT(int, udev_device_get_is_initialized, udev_device*);
    if (as_device(d) != nullptr)
        return 1;
    return real(d);
}

// Devices made here carry no event, so their sequence number is 0.
EXPORT unsigned long long udev_device_get_seqnum(udev_device* d)
{
    NEXT(unsigned long long, udev_device_get_seqnum, udev_device*);
    if (as_device(d) != nullptr)
        return 0;
    return real(d);
}
