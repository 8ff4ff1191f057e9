#include "service/temporary_file.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <limits>
#include <random>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What the toolkit hands over per element is often a few bytes: gather them into writes of this size.
constexpr size_t kBufferSize = 64 * 1024;

// A name not in use: the process id and a random part, so that neither another process (nor a
// forked child of this one, which inherits the generator's state) nor a file left behind by an
// earlier run can take it; O_EXCL settles every remaining collision.
std::string CandidateName(const std::string& directory)
{
    static std::mt19937_64 random{std::random_device{}()};
    static pid_t seededFor = getpid();
    const pid_t pid = getpid();
    if (pid != seededFor) {
        random.seed(std::random_device{}() ^ static_cast<uint64_t>(pid));
        seededFor = pid;
    }
    char name[64];
    snprintf(name, sizeof name, "/.korvantis-%ld-%012llx", static_cast<long>(pid),
             static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    return directory + name;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& directory)
{
    // Created once, with the mode a plain create gives (the umask applies), and written through
    // this descriptor: no second open, no truncation, no mode change afterwards.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = CandidateName(directory);
        fd_ = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            path_ = std::move(candidate);
            created_ = true;
            buffer_.reset(new char[kBufferSize]);
            return;
        }
        if (errno != EEXIST) break;
    }
    error_ = errno;
}

TemporaryFile::~TemporaryFile()
{
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
}

void TemporaryFile::WriteAll(const char* data, size_t size)
{
    while (size > 0 && error_ == 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
        } else if (n == 0) {
            error_ = EIO;
        } else {
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
}

void TemporaryFile::FlushBuffer()
{
    if (used_ > 0 && fd_ >= 0) WriteAll(buffer_.get(), used_);
    used_ = 0;
}

offile_off_t TemporaryFile::Consumer::avail() const { return std::numeric_limits<offile_off_t>::max(); }

offile_off_t TemporaryFile::Consumer::write(const void* buf, offile_off_t buflen)
{
    TemporaryFile& f = owner_;
    const size_t size = static_cast<size_t>(buflen);
    // After a failure the rest is dropped unseen: the file is lost anyway, and the exchange must
    // still run to its end so that the peer gets an answer.
    if (f.error_ != 0 || f.fd_ < 0 || buflen <= 0) return buflen;
    if (f.used_ + size > kBufferSize) f.FlushBuffer();
    if (size >= kBufferSize) {
        f.WriteAll(static_cast<const char*>(buf), size);
    } else {
        memcpy(f.buffer_.get() + f.used_, buf, size);
        f.used_ += size;
    }
    return buflen;
}

int TemporaryFile::Finish(bool keepOpen)
{
    if (fd_ < 0) return error_ != 0 ? error_ : (created_ ? 0 : EBADF);
    stream_.flush();
    FlushBuffer();
    if (keepOpen) {
        // Every close of a descriptor runs the file system's flush, a duplicate's too.
        const int duplicate = dup(fd_);
        if (duplicate < 0 || close(duplicate) != 0) {
            if (error_ == 0) error_ = errno;
        }
        return error_;
    }
    return Close();
}

int TemporaryFile::Close()
{
    if (fd_ < 0) return error_;
    if (close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_;
}
