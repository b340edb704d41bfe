#include "host/scan/path_control_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace orv7::host {

PathControlFile::PathControlFile(const std::filesystem::path& path) : name_(path.filename().string())
{
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 && errno == EACCES)
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open '" + path.string() + "'");
    struct stat st {};
    if (::fstat(fd_, &st) == 0)
        mode_ = st.st_mode & 07777;
}

PathControlFile::~PathControlFile() { ::close(fd_); }

ssize_t PathControlFile::read(char* buf, std::size_t count, off_t* pos)
{
    const ssize_t n = ::pread(fd_, buf, count, *pos);
    if (n < 0)
        return -errno;
    *pos += n;
    return n;
}

ssize_t PathControlFile::write(const char* buf, std::size_t count, off_t* pos)
{
    const ssize_t n = ::pwrite(fd_, buf, count, *pos);
    if (n < 0)
        return -errno;
    *pos += n;
    return n;
}

std::filesystem::path mounted_frontend_directory(const std::filesystem::path& mount, int adapter)
{
    return mount / ("adapter" + std::to_string(adapter)) / "frontend0";
}

std::vector<std::shared_ptr<ControlFile>> mounted_frontend_files(const std::filesystem::path& mount, int adapter)
{
    const std::filesystem::path dir = mounted_frontend_directory(mount, adapter);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(dir / "bs_ctrl", ec))
        throw std::runtime_error("no bs_ctrl in '" + dir.string() + "': is `orv7 serve --mount " + mount.string() +
                                 "` running, with adapter " + std::to_string(adapter) + "?");
    std::vector<std::shared_ptr<ControlFile>> files;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file())
            files.push_back(std::make_shared<PathControlFile>(e.path()));
    return files;
}

}  // namespace orv7::host
