#include "nesting_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dctag.h"

offile_off_t DatasetBytesConsumer::write(const void* buf, offile_off_t length) {
  bytes.append(static_cast<const char*>(buf), static_cast<size_t>(length));
  return length;
}

offile_off_t TeeBytesConsumer::write(const void* buf, offile_off_t length) {
  const offile_off_t written = out.write(buf, length);
  if (written > 0) bytes.append(static_cast<const char*>(buf), static_cast<size_t>(written));
  return written;
}

namespace {

constexpr uint32_t kUndefined = 0xffffffffu;
constexpr size_t kOpen = static_cast<size_t>(-1);
constexpr uint32_t kLongestCapturedUid = 256;

enum class FrameKind { Items, Sequence, Fragments };

struct Frame {
  FrameKind kind;
  size_t end;       // kOpen: undefined length, ends at its delimiter
  bool implicitVR;  // how the elements inside are encoded
  bool bigEndian;
  int64_t lastTag = -1;  // of the elements inside so far (Items)
};

// The value representations of the standard, by their two letters: those with a reserved field
// and a four-byte length, and the rest; any other two bytes are read as the toolkit reads an
// unknown representation: two capital letters as one the standard may yet define (a reserved field
// and a four-byte length), anything else with a two-byte length (UnknownWithLongLength). A table,
// since every element header of an explicit encoding asks it, once per element of every object
// received.
enum VrKind : unsigned char { kUnknownVR, kShortVR, kExtendedVR };

struct VrTable {
  unsigned char kinds[26][26] = {};
  constexpr VrTable() {
    constexpr const char* kShort[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                      "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    constexpr const char* kExtended[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* k : kShort) kinds[k[0] - 'A'][k[1] - 'A'] = kShortVR;
    for (const char* k : kExtended) kinds[k[0] - 'A'][k[1] - 'A'] = kExtendedVR;
  }
};
constexpr VrTable kVrTable;

VrKind KindOfVR(const char vr[2]) {
  const unsigned a = static_cast<unsigned char>(vr[0]) - 'A', b = static_cast<unsigned char>(vr[1]) - 'A';
  return a < 26 && b < 26 ? static_cast<VrKind>(kVrTable.kinds[a][b]) : kUnknownVR;
}

bool ExtendedLength(const char vr[2]) { return KindOfVR(vr) == kExtendedVR; }
bool KnownVR(const char vr[2]) { return KindOfVR(vr) != kUnknownVR; }

bool UnknownWithLongLength(const char vr[2]) {
  return vr[0] >= 'A' && vr[0] <= 'Z' && vr[1] >= 'A' && vr[1] <= 'Z' && !KnownVR(vr);
}

// The size of one number of a value representation that holds numbers of a fixed size (0 for the
// others): a value of such a representation is a whole count of them, or readers part ways.
unsigned NumberSize(const char vr[2]) {
  static const struct {
    char vr[3];
    unsigned size;
  } kinds[] = {{"US", 2}, {"SS", 2}, {"UL", 4}, {"SL", 4}, {"FL", 4}, {"AT", 4}, {"FD", 8}, {"SV", 8}, {"UV", 8}};
  for (const auto& k : kinds)
    if (vr[0] == k.vr[0] && vr[1] == k.vr[1]) return k.size;
  return 0;
}

unsigned NumberSize(DcmEVR evr) {
  switch (evr) {
    case EVR_US:
    case EVR_SS:
    case EVR_xs:
      return 2;
    case EVR_UL:
    case EVR_SL:
    case EVR_FL:
    case EVR_AT:
      return 4;
    case EVR_FD:
    case EVR_SV:
    case EVR_UV:
      return 8;
    default:
      return 0;
  }
}

// The walk through the encoding, one part of it after another: a stack of the open sequences and
// items, the value still to be passed over and the header still being gathered when a part ends.
// Positions count from the first byte of the data set.
class Walk {
 public:
  Walk(E_TransferSyntax xfer, int limit) : limit_(limit) {
    DcmXfer x(xfer);
    encapsulated_ = x.isEncapsulated();
    stack_.push_back({FrameKind::Items, kOpen, !x.isExplicitVR(), x.isBigEndian()});
  }

  bool Following() const { return state_ == NestingVerdict::Fits; }
  NestingVerdict Verdict() const { return state_; }
  // After Finish() gave Fits: the walk took none of the readings where the toolkit is lenient with
  // an encoding (see plain_), and the data set names its SOP class and instance.
  bool Plain() const { return whole_ && plain_ && sopClass_ && sopInstance_; }
  bool Malformed() const { return faults_ != kFaultNone; }
  unsigned Faults() const { return faults_; }
  const std::string& SopClass() const { return sopClassValue_; }
  const std::string& SopInstance() const { return sopInstanceValue_; }
  bool HasSopValues() const {
    return sopClass_ && sopInstance_ && !sopClassValue_.empty() && !sopInstanceValue_.empty();
  }

  void Feed(const unsigned char* data, size_t length) {
    while (length > 0 && state_ == NestingVerdict::Fits) {
      if (skip_ > 0) {
        const size_t n = skip_ < length ? static_cast<size_t>(skip_) : length;
        if (creatorLength_ > 0) creator_.append(reinterpret_cast<const char*>(data), n);
        if (capture_) capture_->append(reinterpret_cast<const char*>(data), n);
        skip_ -= n;
        pos_ += n;
        data += n;
        length -= n;
        if (skip_ == 0 && creatorLength_ > 0) KeepCreator();
        if (skip_ == 0) capture_ = nullptr;
        continue;
      }
      if (have_ == 0 && !CloseFinishedFrames()) {
        state_ = NestingVerdict::Unreadable;
        return;
      }
      const size_t n = std::min(need_ - have_, length);
      memcpy(header_ + have_, data, n);
      have_ += n;
      pos_ += n;
      data += n;
      length -= n;
      if (have_ == need_) state_ = Header();
    }
  }

  NestingVerdict Finish() {
    if (state_ != NestingVerdict::Fits) return state_;
    // A value or header broken off, or a sequence or item never closed.
    if (skip_ > 0 || have_ > 0 || !CloseFinishedFrames() || stack_.size() > 1) return NestingVerdict::Unreadable;
    if (sequences_ > limit_) return NestingVerdict::TooDeep;
    whole_ = true;
    return NestingVerdict::Fits;
  }

 private:
  bool CloseFinishedFrames() {
    while (stack_.size() > 1) {
      const Frame& top = stack_.back();
      if (top.end == kOpen || pos_ < top.end) return true;
      if (pos_ > top.end) return false;
      if (top.kind == FrameKind::Sequence) --openSequences_;
      PopFrame();
    }
    return true;
  }

  // The private creators of the open items, as the toolkit's parser keeps them (per item), so that
  // an element of a private block is read with its private dictionary entry: in an implicit
  // encoding that entry can make a value of defined length a sequence, which the parser descends.
  struct Creator {
    size_t frame;  // index of the item (or data set) in stack_
    uint16_t group;
    uint8_t block;
    std::string name;
  };

  void PopFrame() {
    stack_.pop_back();
    while (!creators_.empty() && creators_.back().frame >= stack_.size()) creators_.pop_back();
  }

  void KeepCreator() {
    std::string name = std::move(creator_);
    creator_.clear();
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    creators_.push_back({stack_.size() - 1, creatorGroup_, creatorBlock_, std::move(name)});
    creatorLength_ = 0;
  }

  const std::string* CreatorOf(uint16_t group, uint16_t element) const {
    const uint8_t block = static_cast<uint8_t>(element >> 8);
    for (auto it = creators_.rbegin(); it != creators_.rend() && it->frame == stack_.size() - 1; ++it)
      if (it->group == group && it->block == block) return &it->name;
    return nullptr;
  }

  // What an element's header says of its value, by its representation (in an implicit encoding
  // the dictionary's).
  struct ElementHeader {
    uint32_t length = 0;
    bool sequence = false, unknown = false, bytes = false;
    unsigned numberSize = 0;
    bool uidRepresentation = true;  // the representation is UI
  };

  // A whole header has been gathered (8 bytes; 12 for the explicit representations with a
  // four-byte length, which ask for the rest when the first 8 are in).
  NestingVerdict Header() {
    const Frame top = stack_.back();
    const uint16_t group = Read16(top.bigEndian, 0), element = Read16(top.bigEndian, 2);
    const bool delimiterGroup = group == 0xfffe;
    if (top.kind != FrameKind::Items || delimiterGroup) return DelimiterHeader(top, element, delimiterGroup);
    ElementHeader header;
    if (top.implicitVR)
      header = ImplicitHeader(group, element);
    else if (!ExplicitHeader(top, header))
      return NestingVerdict::Fits;  // the rest of the header is still to come
    Done();
    CheckElement(group, element, header);
    std::string* capture = SopValueCapture(group, element, header);
    return EnterValue(top, group, element, header, capture);
  }

  // A header of the delimiter group, or any header inside a sequence or fragments.
  NestingVerdict DelimiterHeader(const Frame& top, uint16_t element, bool delimiterGroup) {
    Done();
    const uint32_t length = Read32(top.bigEndian, 4);
    if (!delimiterGroup || !Delimiter(top, element, length)) return NestingVerdict::Unreadable;
    if (element != 0xe000 && length != 0) MarkMalformed(kFaultMisplacedDelimiter);
    return NestingVerdict::Fits;
  }

  ElementHeader ImplicitHeader(uint16_t group, uint16_t element) {
    ElementHeader header;
    header.length = Read32(stack_.back().bigEndian, 4);
    const bool privateGroup = (group & 1) != 0 && group > 0x0008 && group != 0xffff;
    if (privateGroup && element >= 0x0010 && element <= 0x00ff && header.length > 0 && header.length <= 64) {
      // A private creator: its value names the block (gggg,xx00-xxFF) in this item.
      creatorLength_ = header.length;
      creatorGroup_ = group;
      creatorBlock_ = static_cast<uint8_t>(element);
    }
    const std::string* creator = privateGroup && element >= 0x1000 ? CreatorOf(group, element) : nullptr;
    DcmTag tag(group, element, creator ? creator->c_str() : nullptr);
    const DcmEVR evr = tag.getEVR();
    header.sequence = evr == EVR_SQ;
    header.unknown = evr == EVR_UNKNOWN || evr == EVR_UN || evr == EVR_UNKNOWN2B;
    header.bytes = evr == EVR_OB || evr == EVR_OW || evr == EVR_ox || evr == EVR_px;
    header.numberSize = NumberSize(evr);
    if (header.unknown) plain_ = false;
    return header;
  }

  // False when the representation has a four-byte length still to be gathered.
  bool ExplicitHeader(const Frame& top, ElementHeader& header) {
    const char vr[2] = {static_cast<char>(header_[4]), static_cast<char>(header_[5])};
    const bool known = KnownVR(vr);
    if (UnknownWithLongLength(vr) || ExtendedLength(vr)) {
      if (need_ < 12) {
        need_ = 12;  // two reserved bytes, then the length
        return false;
      }
      header.length = Read32(top.bigEndian, 8);
    } else {
      header.length = Read16(top.bigEndian, 6);
    }
    header.sequence = vr[0] == 'S' && vr[1] == 'Q';
    header.unknown = !known || (vr[0] == 'U' && vr[1] == 'N');
    header.bytes = vr[0] == 'O' && (vr[1] == 'B' || vr[1] == 'W');
    header.numberSize = NumberSize(vr);
    header.uidRepresentation = vr[0] == 'U' && vr[1] == 'I';
    if (header.unknown) plain_ = false;
    if (!known) MarkMalformed(kFaultUnknownRepresentation);
    return true;
  }

  // Elements in ascending order, none of the file meta information's group, values of even length.
  // An element out of order (or twice) is one the toolkit's parse sorts in (or drops) while other
  // readers take the last one; the meta information's group in the data set is taken by other
  // readers for the file's own (its transfer syntax too); a number cut short is read as another
  // count of numbers, or not at all.
  void CheckElement(uint16_t group, uint16_t element, const ElementHeader& header) {
    const bool undefined = header.length == kUndefined;
    const bool pixelData = group == 0x7fe0 && element == 0x0010;
    const int64_t tag = int64_t(group) << 16 | element;
    if (tag <= stack_.back().lastTag) MarkMalformed(kFaultElementsOutOfOrder);
    if (group == 0x0002) {
      plain_ = false;
      if (stack_.size() == 1) MarkMalformed(kFaultMetaGroup);
    }
    if (!undefined && (header.length & 1) != 0) plain_ = false;
    if (!undefined && !header.sequence && header.numberSize > 0 && header.length % header.numberSize != 0)
      MarkMalformed(kFaultLengthUnfitForRepresentation);
    stack_.back().lastTag = tag;
    if (undefined && !header.sequence && !pixelData) plain_ = false;
    // Fragments are for a syntax that encapsulates its pixels; a native one has them as a value.
    if (undefined && pixelData && !encapsulated_) MarkMalformed(kFaultFragmentsInNativeSyntax);
  }

  // Where the value of the data set's SOP class or instance is to be kept while it passes; null for
  // any other element.
  std::string* SopValueCapture(uint16_t group, uint16_t element, const ElementHeader& header) {
    const bool sopUid = stack_.size() == 1 && group == 0x0008 && (element == 0x0016 || element == 0x0018);
    // A reader that trusts the representation the data set gives reads no UID from another one.
    if (sopUid && !header.uidRepresentation) MarkMalformed(kFaultUidNotEncodedAsUid);
    if (!sopUid || !header.uidRepresentation || header.length == kUndefined || header.length == 0) return nullptr;
    (element == 0x0016 ? sopClass_ : sopInstance_) = true;
    // The value itself, for comparing with the command; a value longer than any UID (padded on
    // and on) is not kept, and not vouched for: readers differ in what they read away.
    std::string* capture = element == 0x0016 ? &sopClassValue_ : &sopInstanceValue_;
    capture->clear();
    if (header.length > kLongestCapturedUid) {
      MarkMalformed(kFaultUidTooLong);
      return nullptr;
    }
    return capture;
  }

  // Descends into the element's fragments or sequence, or passes over its value.
  NestingVerdict EnterValue(const Frame& top, uint16_t group, uint16_t element, const ElementHeader& header,
                            std::string* capture) {
    const bool undefined = header.length == kUndefined;
    const bool pixelData = group == 0x7fe0 && element == 0x0010;
    if (undefined && !header.sequence && (pixelData || header.bytes)) {
      return Push({FrameKind::Fragments, kOpen, top.implicitVR, top.bigEndian}) ? NestingVerdict::Fits
                                                                                : NestingVerdict::Unreadable;
    }
    if (header.sequence || undefined) {
      // Any other element of undefined length is read as a sequence; one of unknown kind holds
      // implicit little endian items, whatever the syntax around it.
      const bool implicitInside = top.implicitVR || (header.unknown && !header.sequence);
      const bool bigInside = implicitInside && !top.implicitVR ? false : top.bigEndian;
      if (!Push({FrameKind::Sequence, undefined ? kOpen : pos_ + header.length, implicitInside, bigInside}))
        return NestingVerdict::Unreadable;
      return sequences_ > limit_ ? NestingVerdict::TooDeep : NestingVerdict::Fits;
    }
    if (!Skip(header.length)) return NestingVerdict::Unreadable;
    capture_ = header.length > 0 ? capture : nullptr;
    return NestingVerdict::Fits;
  }

  void MarkMalformed(EncodingFault fault) {
    plain_ = false;
    faults_ |= fault;
  }

  void Done() {
    have_ = 0;
    need_ = 8;
  }

  // An item, item delimiter or sequence delimiter, inside whatever frame is on top.
  bool Delimiter(Frame top, uint16_t element, uint32_t length) {
    const bool item = element == 0xe000, itemEnd = element == 0xe00d, sequenceEnd = element == 0xe0dd;
    switch (top.kind) {
      case FrameKind::Sequence:
        if (item)
          return Push({FrameKind::Items, length == kUndefined ? kOpen : pos_ + length, top.implicitVR, top.bigEndian});
        if (sequenceEnd) {
          // Only a sequence of undefined length ends at a delimiter.
          if (top.end != kOpen) MarkMalformed(kFaultMisplacedDelimiter);
          return Pop(FrameKind::Sequence);
        }
        return false;
      case FrameKind::Fragments:
        if (item && length != kUndefined) {
          if ((length & 1) != 0) plain_ = false;
          return Skip(length);
        }
        if (sequenceEnd) {
          PopFrame();
          return true;
        }
        return false;
      case FrameKind::Items:
        if (itemEnd) {
          // Closes an item of undefined length; elsewhere the parser passes over it.
          if (top.end == kOpen && stack_.size() > 1)
            PopFrame();
          else
            MarkMalformed(kFaultMisplacedDelimiter);
          return true;
        }
        if (sequenceEnd && top.end == kOpen && stack_.size() > 1) {
          // An item left open ends with its sequence.
          MarkMalformed(kFaultMisplacedDelimiter);
          PopFrame();
          return Pop(FrameKind::Sequence);
        }
        return false;
    }
    return false;
  }

  bool Push(const Frame& frame) {
    // A part that claims more than its container holds cannot be followed. (What claims more
    // than the whole data set is found at its end: it is still open there.)
    if (frame.end != kOpen && frame.end > EnclosingEnd()) return false;
    stack_.push_back(frame);
    if (frame.kind == FrameKind::Sequence) sequences_ = std::max(sequences_, ++openSequences_);
    return true;
  }

  bool Pop(FrameKind expected) {
    if (stack_.size() <= 1 || stack_.back().kind != expected) return false;
    if (expected == FrameKind::Sequence) --openSequences_;
    PopFrame();
    return true;
  }

  size_t EnclosingEnd() const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
      if (it->end != kOpen) return it->end;
    return kOpen;
  }

  bool Skip(uint32_t n) {
    const size_t end = EnclosingEnd();
    if (end != kOpen && (pos_ > end || n > end - pos_)) return false;
    skip_ = n;
    return true;
  }

  uint16_t Read16(bool big, size_t at) const {
    const unsigned char* p = header_ + at;
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }

  uint32_t Read32(bool big, size_t at) const {
    const unsigned char* p = header_ + at;
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }

  int limit_;
  NestingVerdict state_ = NestingVerdict::Fits;  // Fits while following
  size_t pos_ = 0;
  uint64_t skip_ = 0;
  unsigned char header_[12] = {};
  size_t have_ = 0;
  size_t need_ = 8;
  std::vector<Frame> stack_;
  int openSequences_ = 0;
  int sequences_ = 0;  // the deepest nesting seen
  std::vector<Creator> creators_;
  std::string creator_;         // the value of the private creator being passed over
  uint32_t creatorLength_ = 0;  // non-zero while one is
  uint16_t creatorGroup_ = 0;
  uint8_t creatorBlock_ = 0;
  // False once the walk took a reading the toolkit's parse might not share or might refuse: a
  // representation unknown here or UN, an element of undefined length that is neither a sequence
  // nor encapsulated pixel data, a value of odd length, the meta information's group inside an
  // item, or any of the faults below.
  bool plain_ = true;
  bool whole_ = false;  // Finish() followed the data set to its end, within the limit
  // Encodings that readers other than the toolkit refuse or read otherwise (EncodingFault): also a
  // delimiter that ends a sequence or item of defined length, and an item closed by its sequence's
  // end.
  unsigned faults_ = kFaultNone;
  bool encapsulated_ = false;  // the syntax encapsulates pixel data
  bool sopClass_ = false;      // (0008,0016) with a value, outside every sequence
  bool sopInstance_ = false;   // (0008,0018) likewise
  std::string sopClassValue_;  // the values of those two, as encoded
  std::string sopInstanceValue_;
  std::string* capture_ = nullptr;  // where the value being passed over is kept, if anywhere
};

// Every level of nesting needs an item of its own: with no more item tags than the limit, the
// data set cannot nest deeper, however its encoding is to be read. Counts the item tags (FFFE,E000)
// anywhere in the bytes, in little endian and, for a big endian syntax, in big endian order too,
// also where a tag spans two parts.
class ItemCount {
 public:
  ItemCount(bool bigEndian, int limit) : big_(bigEndian), limit_(limit) {}

  void Feed(const unsigned char* data, size_t length) {
    if (Exceeded() || length == 0) return;
    // A tag that begins in the last three bytes of the part before.
    unsigned char seam[6];
    const size_t fromNext = std::min<size_t>(3, length);
    memcpy(seam, tail_, tailLength_);
    memcpy(seam + tailLength_, data, fromNext);
    CountIn(seam, tailLength_ + fromNext, tailLength_);
    CountIn(data, length, length);
    if (length >= 3) {
      memcpy(tail_, data + length - 3, 3);
      tailLength_ = 3;
    } else {
      const size_t keep = std::min<size_t>(3, tailLength_ + length);
      unsigned char joined[6];
      memcpy(joined, tail_, tailLength_);
      memcpy(joined + tailLength_, data, length);
      memcpy(tail_, joined + tailLength_ + length - keep, keep);
      tailLength_ = keep;
    }
  }

  bool Exceeded() const { return little_ > limit_ && (!big_ || bigCount_ > limit_); }
  bool FewerThanLimit() const { return little_ <= limit_ && (!big_ || bigCount_ <= limit_); }

 private:
  // Counts the tags that begin before `starts` in data[0, length).
  void CountIn(const unsigned char* data, size_t length, size_t starts) {
    static const unsigned char kLittle[4] = {0xfe, 0xff, 0x00, 0xe0};
    static const unsigned char kBig[4] = {0xff, 0xfe, 0xe0, 0x00};
    if (length < 4) return;
    const size_t last = std::min(starts, length - 3);  // one past the last start to look at
    Count(data, last, length, kLittle, little_);
    if (big_) Count(data, last, length, kBig, bigCount_);
  }

  void Count(const unsigned char* data, size_t last, size_t length, const unsigned char tag[4], int& count) {
    size_t i = 0;
    while (i < last && count <= limit_) {
      const void* hit = memchr(data + i, tag[0], last - i);
      if (!hit) break;
      i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - data);
      if (i + 4 <= length && memcmp(data + i, tag, 4) == 0) ++count;
      ++i;
    }
  }

  bool big_;
  int limit_;
  int little_ = 0;
  int bigCount_ = 0;
  unsigned char tail_[3] = {};
  size_t tailLength_ = 0;
};

}  // namespace

// The walk and the item count see the data set as the toolkit will read it: inflated first when
// it arrives deflated.
struct NestingWatch::State {
  State(E_TransferSyntax xfer, int limit)
      : deflated(DcmXfer(xfer).getStreamCompression() == ESC_zlib),
        walk(deflated ? EXS_LittleEndianExplicit : xfer, limit),
        items(!deflated && DcmXfer(xfer).isBigEndian(), limit) {
    if (deflated) {
      inflating = inflateInit2(&z, -MAX_WBITS) == Z_OK;
      inflated.resize(65536);
    }
  }
  ~State() {
    if (deflated) inflateEnd(&z);
  }

  void Take(const unsigned char* data, size_t length) {
    walk.Feed(data, length);
    // The count decides only when the walk cannot follow; until then it must see every byte.
    items.Feed(data, length);
  }

  // Raw deflate, as the deflated transfer syntax carries it. What follows the end of the stream,
  // or a part that does not inflate, is not judged: what inflated before it is.
  void Inflate(const unsigned char* data, size_t length) {
    if (!inflating) return;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(length);
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(inflated.data());
      z.avail_out = static_cast<uInt>(inflated.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      Take(reinterpret_cast<const unsigned char*>(inflated.data()), inflated.size() - z.avail_out);
      if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) {
        inflating = false;
        return;
      }
      if (z.avail_in == 0 && z.avail_out != 0) return;
      if (rc == Z_BUF_ERROR) return;
    }
  }

  bool deflated;
  Walk walk;
  ItemCount items;
  z_stream z{};
  bool inflating = false;
  std::vector<char> inflated;
};

NestingWatch::NestingWatch(E_TransferSyntax xfer, int limit) : state_(new State(xfer, limit)) {}

NestingWatch::~NestingWatch() = default;

void NestingWatch::Feed(const unsigned char* data, size_t length) {
  if (state_->deflated)
    state_->Inflate(data, length);
  else
    state_->Take(data, length);
}

bool NestingWatch::Following() const { return state_->walk.Following(); }

bool NestingWatch::Plain() const { return !state_->deflated && state_->walk.Plain(); }

bool NestingWatch::Malformed() const { return state_->walk.Malformed(); }

unsigned NestingWatch::Faults() const { return state_->walk.Faults(); }

const char* DescribeFault(unsigned faults) {
  static const struct {
    EncodingFault fault;
    const char* text;
  } texts[] = {
      {kFaultMetaGroup, "file meta information (group 0002) among its elements"},
      {kFaultFragmentsInNativeSyntax, "encapsulated pixel data under a native transfer syntax"},
      {kFaultUnknownRepresentation, "a value representation outside the standard's"},
      {kFaultMisplacedDelimiter, "a delimiter with a length or where it closes nothing"},
      {kFaultElementsOutOfOrder, "elements out of ascending order (or one twice)"},
      {kFaultLengthUnfitForRepresentation, "a value of numbers whose length is not a whole count of them"},
      {kFaultUidNotEncodedAsUid, "a SOP Class or SOP Instance UID not encoded as UI"},
      {kFaultUidTooLong, "a SOP Class or SOP Instance UID longer than any UID"},
  };
  for (const auto& t : texts)
    if (faults & t.fault) return t.text;
  return "no fault";
}

const std::string& NestingWatch::SopClassValue() const { return state_->walk.SopClass(); }

const std::string& NestingWatch::SopInstanceValue() const { return state_->walk.SopInstance(); }

bool NestingWatch::HasSopValues() const { return state_->walk.HasSopValues(); }

bool NestingWatch::MayNestTooDeep() const {
  const NestingVerdict walked = state_->walk.Verdict();
  return walked == NestingVerdict::TooDeep || (walked == NestingVerdict::Unreadable && !state_->items.FewerThanLimit());
}

NestingVerdict NestingWatch::Finish() {
  const NestingVerdict verdict = state_->walk.Finish();
  if (verdict != NestingVerdict::Unreadable) return verdict;
  // An encoding the walk cannot follow is left to the toolkit's parse only when it cannot nest
  // too deep in any reading.
  return state_->items.FewerThanLimit() ? NestingVerdict::Unreadable : NestingVerdict::TooDeep;
}

NestingVerdict CheckNesting(const unsigned char* data, size_t length, E_TransferSyntax xfer, int limit) {
  NestingWatch watch(xfer, limit);
  watch.Feed(data, length);
  return watch.Finish();
}

void TrimKeptBuffer(std::string& buffer) {
  // Memory a receiver has touched once is reused at the speed of a copy; fresh memory costs a page
  // fault per page, which for an object of 100 MB is most of its reception. So the buffer is kept
  // for objects of the sizes images come in and given back only after an exceptional one.
  if (buffer.capacity() > kKeptBufferLimit) std::string().swap(buffer);
}

NestingVerdict CheckFileNesting(const std::string& path, E_TransferSyntax xferWithoutMeta, int limit) {
  std::string buffer;
  return CheckFileNesting(path, xferWithoutMeta, buffer, limit);
}

NestingVerdict CheckFileNesting(const std::string& path, E_TransferSyntax xferWithoutMeta, std::string& bytes,
                                int limit) {
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NestingVerdict::Unreadable;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 132 || bytes.compare(128, 4, "DICM") != 0)
    return CheckNesting(data, bytes.size(), xferWithoutMeta, limit);
  // The meta information: explicit little endian elements of group 0002, the transfer syntax of
  // the data set among them.
  size_t pos = 132;
  std::string syntax;
  while (pos + 8 <= bytes.size()) {
    const uint16_t group = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
    if (group != 0x0002) break;
    const uint16_t element = static_cast<uint16_t>(data[pos + 2] | data[pos + 3] << 8);
    const char vr[2] = {static_cast<char>(data[pos + 4]), static_cast<char>(data[pos + 5])};
    size_t header = 8;
    uint32_t length = static_cast<uint32_t>(data[pos + 6] | data[pos + 7] << 8);
    if (ExtendedLength(vr)) {
      if (pos + 12 > bytes.size()) return NestingVerdict::Unreadable;
      length = uint32_t(data[pos + 8]) | uint32_t(data[pos + 9]) << 8 | uint32_t(data[pos + 10]) << 16 |
               uint32_t(data[pos + 11]) << 24;
      header = 12;
    }
    if (length > bytes.size() - pos - header) return NestingVerdict::Unreadable;
    if (element == 0x0010) {
      syntax.assign(bytes, pos + header, length);
      while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
    }
    pos += header + length;
  }
  const E_TransferSyntax xfer = syntax.empty() ? xferWithoutMeta : DcmXfer(syntax.c_str()).getXfer();
  if (xfer == EXS_Unknown) return NestingVerdict::Unreadable;
  return CheckNesting(data + pos, bytes.size() - pos, xfer, limit);
}

OFCondition ParseCollectedDataset(const std::string& bytes, E_TransferSyntax xfer, DcmDataset& dataset) {
  DcmInputBufferStream in;
  in.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
  in.setEos();
  // A deflated data set: the toolkit's read puts the inflating filter on the stream itself.
  dataset.transferInit();
  OFCondition cond = dataset.read(in, xfer);
  dataset.transferEnd();
  return cond;
}
