// The fixed tree of directories and files a FUSE server shows: the directories follow from the files'
// paths ("adapter0/frontend0/bs_ctrl"), and every node has an inode number, the root 1 as FUSE wants.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/scan/control_file.h"

namespace orv7::host {

// A file to serve and the directory below the mount point it appears in ("adapter0/frontend0").
struct ServedFile {
    std::string directory;
    std::shared_ptr<ControlFile> file;
};

class FuseTree {
public:
    static constexpr std::uint64_t k_root = 1;

    struct Node {
        std::string name;
        std::uint64_t parent = k_root;
        std::shared_ptr<ControlFile> file;              // null for a directory
        std::map<std::string, std::uint64_t> children;  // by name, so listings come out sorted
    };

    // Throws std::invalid_argument for an empty or dotted path component, or a name given twice.
    explicit FuseTree(const std::vector<ServedFile>& files);

    // The node of an inode number, or null.
    const Node* node(std::uint64_t ino) const;
    // The inode number of `name` in the directory `parent`, or 0.
    std::uint64_t child(std::uint64_t parent, std::string_view name) const;

private:
    std::uint64_t add(std::uint64_t parent, const std::string& name, std::shared_ptr<ControlFile> file);

    std::vector<Node> nodes_;  // inode number i is nodes_[i - 1]
};

}  // namespace orv7::host
