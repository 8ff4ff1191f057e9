// A received object's file while it is being written: a new file under a unique hidden name in
// the directory it will live in (so that putting it in place is a rename within one file
// system), written through the descriptor that created it, and removed again unless it was put
// in place.
//
// Every write, the final flush and the close are checked: a disk that fills up part-way must
// never leave a short file that looks like a good one. The toolkit's writers see a stream that
// always accepts (a refusal would make them abandon the exchange without answering the peer);
// the first failure is kept and reported by Finish().
#pragma once

#include <memory>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcostrma.h"

class TemporaryFile {
public:
    // Creates the file; when that fails, Created() is false and Finish() returns the error number.
    explicit TemporaryFile(const std::string& directory);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool Created() const { return created_; }
    const std::string& Path() const { return path_; }
    // Where the toolkit writes the file's content.
    DcmOutputStream& Stream() { return stream_; }
    // Writes what is still buffered and closes the file. Returns 0, or the error number of the
    // first write, flush or close that failed (also of the creation). With keepOpen, the
    // descriptor stays open for reading the file back (Descriptor()); the file system's work at
    // close (where a network file system reports what it could not write) is still done and
    // checked, on a duplicate of the descriptor.
    int Finish(bool keepOpen = false);
    // The descriptor the file was created with, open for reading too; -1 once closed.
    int Descriptor() const { return fd_; }
    // Closes a descriptor kept open by Finish(true). Returns 0 or the error number.
    int Close();
    // The file now lives under another name: the destructor leaves it alone.
    void Release() { path_.clear(); }

private:
    class Consumer : public DcmConsumer {
    public:
        explicit Consumer(TemporaryFile& owner) : owner_(owner) {}
        OFBool good() const override { return OFTrue; }
        OFCondition status() const override { return EC_Normal; }
        OFBool isFlushed() const override { return owner_.used_ == 0; }
        offile_off_t avail() const override;
        offile_off_t write(const void* buf, offile_off_t buflen) override;
        void flush() override { owner_.FlushBuffer(); }

    private:
        TemporaryFile& owner_;
    };
    class Output : public DcmOutputStream {
    public:
        explicit Output(Consumer* consumer) : DcmOutputStream(consumer) {}
    };

    void WriteAll(const char* data, size_t size);
    void FlushBuffer();

    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool created_ = false;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    Consumer consumer_{*this};
    Output stream_{&consumer_};
};
