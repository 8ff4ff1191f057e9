// The toolkit's reading of a file through a descriptor the program already holds, so that a file
// just written is read back without being opened (and looked up, and stat'ed) a second time. The
// file is read in large blocks at given offsets; the descriptor's own offset is left alone.
#pragma once

#include <memory>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcistrma.h"

class DescriptorProducer : public DcmProducer {
 public:
  // Reads the file as it is long now, from `offset` on.
  DescriptorProducer(int fd, offile_off_t offset);

  OFBool good() const override { return status_.good(); }
  OFCondition status() const override { return status_; }
  OFBool eos() override { return !good() || pos_ >= size_; }
  offile_off_t avail() override { return good() ? size_ - pos_ : 0; }
  offile_off_t read(void* buf, offile_off_t buflen) override;
  offile_off_t skip(offile_off_t skiplen) override;
  void putback(offile_off_t num) override;

 private:
  int fd_;
  OFCondition status_ = EC_Normal;
  offile_off_t size_ = 0;
  offile_off_t pos_ = 0;
  std::unique_ptr<unsigned char[]> block_;
  offile_off_t blockStart_ = 0;  // the file's bytes [blockStart_, blockStart_ + blockLength_)
  offile_off_t blockLength_ = 0;
};

class DescriptorInputStream : public DcmInputStream {
 public:
  explicit DescriptorInputStream(int fd, offile_off_t offset = 0);
  // Values the reader leaves on the disk are read later through the same descriptor, which must
  // stay open as long as the object read holds such values.
  DcmInputStreamFactory* newFactory() const override;

 private:
  int fd_;
  offile_off_t offset_;
  DescriptorProducer producer_;
};
