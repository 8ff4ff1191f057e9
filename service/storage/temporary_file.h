// A received object's file while it is being written: a new file in the directory it will live
// in, written through the descriptor that created it, and gone again unless it was put in place.
// Where the file system allows, the file has no name until it is put in place (an unnamed file,
// linked under its final name, which fails rather than replace anything): nothing is left behind
// by a failure, and placing it costs one directory operation instead of a create and a rename.
// Elsewhere it is written under a unique hidden name and renamed.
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
  // Unnamed where the file system allows it; a hidden name always is what a file system without
  // unnamed files gets (and what tests make to stand for one).
  enum class Naming { UnnamedWherePossible, Hidden };
  // Creates the file; when that fails, Created() is false and Finish() returns the error number.
  explicit TemporaryFile(const std::string& directory, Naming naming = Naming::UnnamedWherePossible);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Created() const { return created_; }
  // Whether the file has no name yet (and leaves nothing behind when it is never placed).
  bool Unnamed() const { return unnamed_; }
  // Where the toolkit writes the file's content.
  DcmOutputStream& Stream() { return stream_; }
  // Writes what is still buffered. Returns 0, or the error number of the first write or flush
  // that failed (also of the creation). The descriptor stays open, for reading the file back.
  int Finish();
  // The descriptor the file was created with, open for reading too; -1 once closed.
  int Descriptor() const { return fd_; }
  // Puts the finished file in place under `target` unless that name is taken. Returns 0, EEXIST
  // when it is taken, or another error number; the file is closed (and the close checked) by the
  // time it keeps the name.
  int PlaceWithoutReplacing(const std::string& target);
  // Puts it in place of the file at `target`, in one step. Returns 0 or the error number.
  int Replace(const std::string& target);

 private:
  int Close();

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

  // What is buffered, then `data`, in as few writes as the system takes.
  void WriteWithBuffered(const char* data, size_t size);
  void FlushBuffer();

  // The hidden name, while the file has one; empty for an unnamed file and once it is placed.
  std::string path_;
  std::string directory_;
  bool unnamed_ = false;
  bool placed_ = false;
  int fd_ = -1;
  int error_ = 0;
  bool created_ = false;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  Consumer consumer_{*this};
  Output stream_{&consumer_};
};

// Renames without replacing an existing file. Returns 0 or the error number (EEXIST when taken).
int MoveWithoutReplacing(const std::string& from, const std::string& to);

// Removes from `directory` the hidden files of processes of this machine that have ended (a server
// killed while it received, on a file system without unnamed files). Files of running processes,
// of other machines and process namespaces, and every name this program does not make, stay.
// Returns how many were removed.
int RemoveAbandonedTemporaryFiles(const std::string& directory);
// The same in every directory directly below `directory` whose name begins with `namePrefix`
// (links to directories are not followed). Returns how many were removed.
int RemoveAbandonedTemporaryFilesBelow(const std::string& directory, const std::string& namePrefix);
