#include "service/temporary_file.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the toolkit hands over per element is often a few bytes: gather them into writes of this size.
constexpr size_t kBufferSize = 64 * 1024;

// mkstemp makes files with mode 0600; the finished file gets what a plain create would give.
mode_t CreationMode()
{
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& directory) : path_(directory + "/.korvantis-XXXXXX")
{
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) {
        error_ = errno;
        path_.clear();
        return;
    }
    created_ = true;
    fchmod(fd_, CreationMode());
    buffer_.resize(kBufferSize);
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
    if (used_ > 0 && fd_ >= 0) WriteAll(buffer_.data(), used_);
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
    if (f.used_ + size > f.buffer_.size()) f.FlushBuffer();
    if (size >= f.buffer_.size()) {
        f.WriteAll(static_cast<const char*>(buf), size);
    } else {
        memcpy(f.buffer_.data() + f.used_, buf, size);
        f.used_ += size;
    }
    return buflen;
}

int TemporaryFile::Finish()
{
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    stream_.flush();
    FlushBuffer();
    if (close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_;
}
