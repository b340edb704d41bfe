/*
 * Builds a fixed, numbered tree of directories and files from a list of served files, for a FUSE
 * server to look up by inode number and name. The constructor splits each file's directory on '/',
 * reuses or adds one directory node per part and then adds the file. Every node goes through add,
 * which checks the name and gives the next inode number.
 */
#include "host/fuse/fuse_tree.h"

#include <sstream>
#include <stdexcept>

namespace orv7::host {

FuseTree::FuseTree(const std::vector<ServedFile>& files)
{
    // The root comes first, so it is nodes_[0] and inode 1. Example: "adapter0/frontend0" with
    // bs_ctrl then makes adapter0 2, frontend0 3 and bs_ctrl 4.
    nodes_.push_back(Node{});
    for (const ServedFile& served : files) {
        std::uint64_t dir = k_root;
        std::istringstream parts(served.directory);
        // An empty directory string yields no parts, so the file goes in the root; a leading,
        // trailing or doubled '/' yields an empty part, which add rejects.
        for (std::string part; std::getline(parts, part, '/');) {
            const std::uint64_t existing = child(dir, part);
            // A part that names an existing file cannot be walked through as a directory.
            if (existing != 0 && node(existing)->file != nullptr)
                throw std::invalid_argument("'" + served.directory + "' runs through the file '" + part + "'");
            dir = existing != 0 ? existing : add(dir, part, nullptr);
        }
        if (child(dir, served.file->name()) != 0)
            throw std::invalid_argument("'" + served.directory + "/" + served.file->name() + "' is served twice");
        add(dir, served.file->name(), served.file);
    }
}

std::uint64_t FuseTree::add(std::uint64_t parent, const std::string& name, std::shared_ptr<ControlFile> file)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::invalid_argument("'" + name + "' cannot name a file or directory");
    nodes_.push_back(Node{name, parent, std::move(file), {}});
    // The new node is the last element, so its inode number is the new size (index plus one). The
    // parent is then reached by index, because push_back may have moved the vector's nodes.
    const std::uint64_t ino = nodes_.size();
    nodes_[parent - 1].children.emplace(name, ino);
    return ino;
}

const FuseTree::Node* FuseTree::node(std::uint64_t ino) const
{
    // Inode 0 and any number past the last node give null.
    return ino >= 1 && ino <= nodes_.size() ? &nodes_[ino - 1] : nullptr;
}

std::uint64_t FuseTree::child(std::uint64_t parent, std::string_view name) const
{
    const Node* dir = node(parent);
    if (dir == nullptr)
        return 0;
    const auto it = dir->children.find(std::string(name));
    return it != dir->children.end() ? it->second : 0;
}

}  // namespace orv7::host
