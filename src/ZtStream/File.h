#pragma once

// A file-system path with a remembered size, and the file operations of the service. The path is
// kept exactly as given; the size is refreshed from the file system by getSize on every call.

#include "ZtStream/StreamFwd.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

using uint64 = std::uint64_t;
using uint32 = std::uint32_t;

class File {
public:
    static constexpr uint64 NO_SIZE = ~uint64(0);

    File() = default;
    File(boost::filesystem::path const& path, uint64 size = NO_SIZE) : _path(path), _size(size) {}
    File(char const* path, uint64 size = NO_SIZE) : _path(path), _size(size) {}
    File(std::string const& path, uint64 size = NO_SIZE) : _path(path), _size(size) {}
    File(std::string_view path, uint64 size = NO_SIZE) : _path(std::string(path)), _size(size) {}
    File(File const& other) = default;
    File& operator=(File const& other) = default;
    virtual ~File();

    // Appends the other path as a further element; the size becomes unset.
    File& operator/=(File const& other);
    File operator/(File const& other) const;

    boost::filesystem::path const& getPathname() const { return _path; }
    operator boost::filesystem::path const&() const { return _path; }
    std::string getPathnameString() const { return _path.string(); }
    operator std::string() const { return _path.string(); }
    bool isEmpty() const { return _path.empty(); }
    static File currentPath();

    virtual std::string getName() const;
    std::string getExtension() const;
    std::string getBaseName() const;
    virtual File getParentDirectory() const;
    std::string readSymlink() const;
    // The mount point holding the path; the device number as text when the mount table cannot be read.
    std::string getDrive() const;
    void changeExtension(std::string const& extension);
    // Replaces the path with its canonical absolute form; false (path unchanged) on failure.
    bool canonical();

    bool exists() const;
    bool isDirectory() const;
    bool isRegularFile() const;
    bool equivalent(File const& other) const;
    bool getLastWriteTime(boost::posix_time::ptime& time) const;
    bool getCreationTime(boost::posix_time::ptime& time) const;

    // The size from stat, also remembered; 0 when stat fails. The flag has no effect.
    uint64 getSize(bool update = true) const;
    uint64 getSizeOnDisk() const;
    uint64 getVolumeSize() const;
    uint64 getVolumeFreeSpace() const;
    uint64 getVolumeUsedSpace() const;

    bool createDirectory() const;
    bool createDirectories() const;
    // Removes a file or an empty directory; a missing path is no error. With force, the owner is
    // first given write permission (never through a symbolic link, never wider than the owner).
    void remove(bool force = true);
    // Schedules remove(true) on the background removal queue (AsynchronousRemove); returns at once.
    void removeAsync() const;
    // Removes a directory tree without following links; with removeSelf false the directory stays.
    uint32 removeAll(bool flag = true, bool removeSelf = true);
    void rename(File const& target);
    void copy(File target, bool overwrite) const;
    // Copies a directory tree; symbolic links are copied as links, never followed.
    void copyDirectory(File target, bool overwrite);

    bool getFiles(std::vector<File>& files, std::string const& pattern, bool recursive, unsigned int depth = 0) const;
    std::vector<File> getFiles(std::string const& pattern, bool recursive, unsigned int depth = 0) const;
    static bool getFilesRecursive(File const& base, File const& directory, std::vector<File>& files,
                                  std::vector<File>& directories, std::string const& pattern, bool recursive,
                                  unsigned int depth = 0);

    // Removes length bytes at offset from the file in place, moving the rest down.
    void slice(uint64 offset, uint64 length);

    // Turns one chunk of bytes into the bytes to write in its place.
    using BufferProcessor = std::function<std::string(std::string const&)>;
    // Returns its chunk unchanged.
    static BufferProcessor const PassThruProcessor;

    // Passes the whole input through the processor in chunks of bufferSize bytes (the last one may
    // be shorter) and writes each non-empty result to the output when it is open. The file forms
    // read the input under a shared lock and create or empty a non-empty output path under an
    // exclusive lock; the one-file form only calls the processor. bufferSize must be above 0.
    static void processBinary(File const& input, BufferProcessor const& processor, std::size_t bufferSize);
    static void processBinary(File const& input, File const& output, BufferProcessor const& processor,
                              std::size_t bufferSize);
    static void processBinary(Stream& input, Stream& output, BufferProcessor const& processor, std::size_t bufferSize);

    virtual void progress(std::vector<File> const& files, bool& flag);

private:
    boost::filesystem::path _path;
    mutable uint64 _size = NO_SIZE;
};

bool operator==(File const& a, File const& b);
bool operator!=(File const& a, File const& b);
bool operator<(File const& a, File const& b);

// Lists the directory's entries (sorted, "." and ".." skipped) whose names match the shell pattern,
// descending depth-first into sub-directories when recursive (links are not followed). Always false.
bool ZtGetFilesRecursive(std::string const& base, std::string const& directory, std::vector<std::string>& files,
                         std::vector<std::string>& directories, std::string const& pattern, bool recursive,
                         unsigned int depth = 0);

} // namespace zt
