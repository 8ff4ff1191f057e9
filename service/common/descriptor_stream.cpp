#include "descriptor_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "dcmtk/dcmdata/dcerror.h"

namespace {

constexpr offile_off_t kBlockSize = 64 * 1024;

class DescriptorStreamFactory : public DcmInputStreamFactory {
 public:
  DescriptorStreamFactory(int fd, offile_off_t offset) : fd_(fd), offset_(offset) {}
  DcmInputStream* create() const override { return new DescriptorInputStream(fd_, offset_); }
  DcmInputStreamFactory* clone() const override { return new DescriptorStreamFactory(*this); }
  // A file read from its beginning (the temporary-file kind is deleted by its last user).
  DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

 private:
  int fd_;
  offile_off_t offset_;
};

}  // namespace

DescriptorProducer::DescriptorProducer(int fd, offile_off_t offset) : fd_(fd), pos_(offset) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    status_ = EC_InvalidStream;
    return;
  }
  size_ = static_cast<offile_off_t>(st.st_size);
  block_.reset(new unsigned char[kBlockSize]);
}

offile_off_t DescriptorProducer::read(void* buf, offile_off_t buflen) {
  if (!good()) return 0;
  auto* target = static_cast<unsigned char*>(buf);
  offile_off_t done = 0;
  buflen = std::min(buflen, size_ - pos_);
  while (done < buflen) {
    if (pos_ >= blockStart_ && pos_ < blockStart_ + blockLength_) {
      const offile_off_t n = std::min(buflen - done, blockStart_ + blockLength_ - pos_);
      memcpy(target + done, block_.get() + (pos_ - blockStart_), static_cast<size_t>(n));
      done += n;
      pos_ += n;
      continue;
    }
    ssize_t n;
    do {
      n = pread(fd_, block_.get(), static_cast<size_t>(kBlockSize), static_cast<off_t>(pos_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      status_ = EC_InvalidStream;  // shorter than it was, or unreadable
      break;
    }
    blockStart_ = pos_;
    blockLength_ = n;
  }
  return done;
}

offile_off_t DescriptorProducer::skip(offile_off_t skiplen) {
  if (!good()) return 0;
  const offile_off_t n = std::min(skiplen, size_ - pos_);
  pos_ += n;
  return n;
}

void DescriptorProducer::putback(offile_off_t num) {
  if (!good() || num > pos_)
    status_ = EC_PutbackFailed;
  else
    pos_ -= num;
}

// The base class only keeps the address of the producer, which is made right after it.
DescriptorInputStream::DescriptorInputStream(int fd, offile_off_t offset)
    : DcmInputStream(&producer_), fd_(fd), offset_(offset), producer_(fd, offset) {}

DcmInputStreamFactory* DescriptorInputStream::newFactory() const {
  // The stream counts from where it began; the factory must start at the file's position.
  return new DescriptorStreamFactory(fd_, offset_ + tell());
}
