#include "ZtStream/File.h"

#include "ZtCore/Exception.h"
#include "ZtCore/FileLocations.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"

#include <boost/filesystem/operations.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fs = boost::filesystem;

namespace zt {

namespace {

std::string const Src = "  src: ";
std::string const Tgt = "  tgt: ";

[[noreturn]] void throwIo(boost::system::error_code const& ec, std::string const& detail, char const* module,
                          char const* function, int line)
{
    ThrowException(IoError(ec.message() + detail, module, 110), function, line);
}

// Gives the owner write permission on the path itself, never through a symbolic link and never to
// group or others; the open O_PATH descriptor pins the object so a swapped-in link is not followed.
void grantOwnerWrite(std::string const& path)
{
    int const fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode)) {
        mode_t const mode = ((st.st_mode & 07777) & ~mode_t(S_IWGRP | S_IWOTH)) | S_IWUSR;
        if (mode != (st.st_mode & 07777)) {
            std::string const self = "/proc/self/fd/" + std::to_string(fd);
            ::chmod(self.c_str(), mode);
        }
    }
    ::close(fd);
}

uint32 removeAllRecursive(fs::path const& path, bool flag, bool removeSelf)
{
    uint32 count = 0;
    boost::system::error_code statusError;
    fs::file_status const status = fs::symlink_status(path, statusError);
    if (!statusError && fs::is_directory(status)) {
        for (fs::directory_iterator it(path), end; it != end; ++it) {
            count += removeAllRecursive(it->path(), flag, true);
        }
    }
    if (!removeSelf) {
        return count;
    }
    boost::system::error_code ec;
    fs::remove(path, ec);
    if (ec) {
        throwIo(ec, Src + path.string(), "File::removeAll", __PRETTY_FUNCTION__, __LINE__);
    }
    return count + 1;
}

void copyTree(fs::path const& from, fs::path const& to, bool overwrite)
{
    if (!fs::exists(to)) {
        fs::create_directories(to);
    }
    for (fs::directory_iterator it(from), end; it != end; ++it) {
        fs::path const target = to / it->path().filename();
        if (fs::is_directory(fs::symlink_status(it->path()))) {
            copyTree(it->path(), target, overwrite);
            continue;
        }
        if (overwrite && fs::exists(fs::symlink_status(target))) {
            fs::remove(target);
        }
        fs::copy(it->path(), target, fs::copy_options::copy_symlinks);
    }
}

} // namespace

File::~File() = default;

File& File::operator/=(File const& other)
{
    _path /= other._path;
    _size = NO_SIZE;
    return *this;
}

File File::operator/(File const& other) const
{
    File result(*this);
    result /= other;
    return result;
}

File File::currentPath()
{
    return File(fs::current_path());
}

std::string File::getName() const
{
    return _path.filename().string();
}

std::string File::getExtension() const
{
    return _path.extension().string();
}

std::string File::getBaseName() const
{
    return _path.stem().string();
}

File File::getParentDirectory() const
{
    return File(_path.parent_path());
}

std::string File::readSymlink() const
{
    return fs::read_symlink(_path).string();
}

std::string File::getDrive() const
{
    struct stat st {};
    if (::stat(_path.c_str(), &st) != 0) {
        ThrowException(OsError("stat() failed for " + _path.string(), "File::getDrive", ZtGetLastError()),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    utils::MtabWrapper table(std::nothrow);
    if (!table) {
        return std::to_string(static_cast<unsigned long>(st.st_dev));
    }
    while (struct mntent* entry = table.get()) {
        struct stat mount {};
        if (::stat(entry->mnt_dir, &mount) != 0) {
            int const error = ZtGetLastError();
            if (error == EACCES) {
                continue;
            }
            ThrowException(OsError(std::string("stat() failed for ") + entry->mnt_dir, "File::getDrive", error),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        if (mount.st_dev == st.st_dev) {
            return entry->mnt_dir;
        }
    }
    return std::string();
}

void File::changeExtension(std::string const& extension)
{
    if (_path.extension().empty()) {
        _path = fs::path(_path.string() + extension);
    } else {
        _path.replace_extension(extension);
    }
}

bool File::canonical()
{
    boost::system::error_code ec;
    fs::path result = fs::canonical(_path, ec);
    if (ec) {
        return false;
    }
    _path = result.make_preferred();
    return true;
}

bool File::exists() const
{
    return fs::exists(_path);
}

bool File::isDirectory() const
{
    return fs::is_directory(_path);
}

bool File::isRegularFile() const
{
    return fs::is_regular_file(_path);
}

bool File::equivalent(File const& other) const
{
    boost::system::error_code ec;
    bool const same = fs::equivalent(_path, other._path, ec);
    return !ec && same;
}

bool File::getLastWriteTime(boost::posix_time::ptime& time) const
{
    boost::system::error_code ec;
    std::time_t const t = fs::last_write_time(_path, ec);
    if (ec) {
        return false;
    }
    auto const checked = tryTimetToPTime(t);
    if (!checked)
        return false;
    time = *checked;
    return true;
}

bool File::getCreationTime(boost::posix_time::ptime& time) const
{
    return getLastWriteTime(time);
}

uint64 File::getSize(bool) const
{
    struct stat st {};
    _size = ::stat(_path.c_str(), &st) == 0 ? static_cast<uint64>(st.st_size) : 0;
    return _size;
}

uint64 File::getSizeOnDisk() const
{
    struct stat st {};
    return ::stat(_path.c_str(), &st) == 0 ? static_cast<uint64>(st.st_blocks) * 512 : 0;
}

uint64 File::getVolumeSize() const
{
    return fs::space(_path).capacity;
}

uint64 File::getVolumeFreeSpace() const
{
    return fs::space(_path).available;
}

uint64 File::getVolumeUsedSpace() const
{
    fs::space_info const info = fs::space(_path);
    return info.capacity - info.available;
}

bool File::createDirectory() const
{
    boost::system::error_code ec;
    bool const created = fs::create_directory(_path, ec);
    if (ec) {
        throwIo(ec, Src + _path.string(), "File::createDirectory", __PRETTY_FUNCTION__, __LINE__);
    }
    return created;
}

bool File::createDirectories() const
{
    boost::system::error_code ec;
    bool const created = fs::create_directories(_path, ec);
    if (ec) {
        if (ec == boost::system::errc::permission_denied) {
            ThrowException(AccessDeniedError(_path.c_str()), __PRETTY_FUNCTION__, __LINE__);
        }
        throwIo(ec, Src + _path.string(), "File::createDirectories", __PRETTY_FUNCTION__, __LINE__);
    }
    return created;
}

void File::remove(bool force)
{
    if (force) {
        grantOwnerWrite(_path.string());
    }
    boost::system::error_code ec;
    fs::remove(_path, ec);
    if (ec) {
        throwIo(ec, Src + _path.string(), "File::remove", __PRETTY_FUNCTION__, __LINE__);
    }
}

uint32 File::removeAll(bool flag, bool removeSelf)
{
    return removeAllRecursive(_path, flag, removeSelf);
}

void File::rename(File const& target)
{
    boost::system::error_code ec;
    fs::rename(_path, target._path, ec);
    if (ec) {
        throwIo(ec, Src + _path.string() + Tgt + target._path.string(), "File::rename", __PRETTY_FUNCTION__,
                __LINE__);
    }
    _path = target._path;
}

void File::copy(File target, bool overwrite) const
{
    if (overwrite && target.exists()) {
        target.remove(true);
    }
    boost::system::error_code ec;
    fs::copy_file(_path, target._path, ec);
    if (ec) {
        throwIo(ec, Src + _path.string() + Tgt + target._path.string(), "File::copy", __PRETTY_FUNCTION__, __LINE__);
    }
}

void File::copyDirectory(File target, bool overwrite)
{
    if (!isDirectory()) {
        ThrowException(IoError(fi18n("Path %1% is not a directory", _path.string()), "File::copyDirectory", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    copyTree(_path, target._path, overwrite);
}

bool File::getFiles(std::vector<File>& files, std::string const& pattern, bool recursive, unsigned int depth) const
{
    std::vector<File> directories;
    std::size_t const first = files.size();
    getFilesRecursive(*this, *this, files, directories, pattern, recursive, depth);
    for (std::size_t i = first; i < files.size(); ++i) {
        files[i].getSize();
    }
    return true;
}

std::vector<File> File::getFiles(std::string const& pattern, bool recursive, unsigned int depth) const
{
    std::vector<File> files;
    getFiles(files, pattern, recursive, depth);
    return files;
}

bool File::getFilesRecursive(File const& base, File const& directory, std::vector<File>& files,
                             std::vector<File>& directories, std::string const& pattern, bool recursive,
                             unsigned int depth)
{
    std::vector<std::string> fileNames;
    std::vector<std::string> directoryNames;
    bool const result = ZtGetFilesRecursive(base.getPathnameString(), directory.getPathnameString(), fileNames,
                                            directoryNames, pattern, recursive, depth);
    for (auto& name : fileNames) {
        files.emplace_back(name);
    }
    for (auto& name : directoryNames) {
        directories.emplace_back(name);
    }
    return result;
}

void File::progress(std::vector<File> const&, bool&) {}

bool operator==(File const& a, File const& b)
{
    return a.getPathname() == b.getPathname();
}

bool operator!=(File const& a, File const& b)
{
    return !(a == b);
}

bool operator<(File const& a, File const& b)
{
    return a.getPathname() < b.getPathname();
}

bool ZtGetFilesRecursive(std::string const& base, std::string const& directory, std::vector<std::string>& files,
                         std::vector<std::string>& directories, std::string const& pattern, bool recursive,
                         unsigned int depth)
{
    struct dirent** names = nullptr;
    int const count = ::scandir(directory.c_str(), &names, nullptr, ::alphasort);
    if (count <= 0) {
        if (count == 0) {
            std::free(names);
        }
        return false;
    }
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<struct dirent, decltype(&std::free)> entry(names[i], &std::free);
        std::string const name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string const path = directory + "/" + name;
        if (recursive) {
            // lstat: a link to a directory is listed, never walked, so the walk stays inside the tree.
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                directories.push_back(path);
                ZtGetFilesRecursive(base, path, files, directories, pattern, recursive, depth);
                continue;
            }
        }
        if (!pattern.empty() && ::fnmatch(pattern.c_str(), name.c_str(), 0) != 0) {
            continue;
        }
        files.push_back(path);
    }
    std::free(names);
    return false;
}

} // namespace zt
