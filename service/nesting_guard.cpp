#include "service/nesting_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dctag.h"

offile_off_t DatasetBytesConsumer::write(const void* buf, offile_off_t length)
{
    bytes.append(static_cast<const char*>(buf), static_cast<size_t>(length));
    return length;
}

offile_off_t TeeBytesConsumer::write(const void* buf, offile_off_t length)
{
    const offile_off_t written = out.write(buf, length);
    if (written > 0) bytes.append(static_cast<const char*>(buf), static_cast<size_t>(written));
    return written;
}

namespace {

constexpr uint32_t kUndefined = 0xffffffffu;
constexpr size_t kOpen = static_cast<size_t>(-1);

enum class FrameKind { Items, Sequence, Fragments };

struct Frame {
    FrameKind kind;
    size_t end;       // kOpen: undefined length, ends at its delimiter
    bool implicitVR;  // how the elements inside are encoded
    bool bigEndian;
};

bool ExtendedLength(const char vr[2])
{
    static const char* const kinds[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* k : kinds)
        if (vr[0] == k[0] && vr[1] == k[1]) return true;
    return false;
}

// The value representations of the standard; any other two bytes are read as the toolkit reads an
// unknown representation (a reserved field and a four-byte length).
bool KnownVR(const char vr[2])
{
    static const char* const kinds[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                        "LT", "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ",
                                        "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    for (const char* k : kinds)
        if (vr[0] == k[0] && vr[1] == k[1]) return true;
    return false;
}

class Scanner {
public:
    Scanner(const unsigned char* data, size_t length, E_TransferSyntax xfer, int limit)
        : data_(data), length_(length), limit_(limit)
    {
        DcmXfer x(xfer);
        stack_.push_back({FrameKind::Items, length, !x.isExplicitVR(), x.isBigEndian()});
    }

    NestingVerdict Run()
    {
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.end != kOpen && pos_ >= top.end) {
                if (pos_ > top.end) return NestingVerdict::Unreadable;
                if (top.kind == FrameKind::Sequence) --openSequences_;
                stack_.pop_back();
                if (stack_.empty()) break;
                continue;
            }
            if (pos_ == length_) return NestingVerdict::Unreadable;  // an open sequence or item never closed
            uint16_t group, element;
            uint32_t length;
            if (!Read16(top.bigEndian, group) || !Read16(top.bigEndian, element)) return NestingVerdict::Unreadable;
            const bool delimiterGroup = group == 0xfffe;
            if (top.kind != FrameKind::Items || delimiterGroup) {
                if (!delimiterGroup || !Read32(top.bigEndian, length)) return NestingVerdict::Unreadable;
                if (!Delimiter(top, element, length)) return NestingVerdict::Unreadable;
                continue;
            }
            const NestingVerdict v = Element(top, group, element);
            if (v != NestingVerdict::Fits) return v;
        }
        return sequences_ > limit_ ? NestingVerdict::TooDeep : NestingVerdict::Fits;
    }

private:
    // An item, item delimiter or sequence delimiter, inside whatever frame is on top.
    bool Delimiter(Frame top, uint16_t element, uint32_t length)
    {
        const bool item = element == 0xe000, itemEnd = element == 0xe00d, sequenceEnd = element == 0xe0dd;
        switch (top.kind) {
        case FrameKind::Sequence:
            if (item) return Push({FrameKind::Items, length == kUndefined ? kOpen : pos_ + length, top.implicitVR,
                                   top.bigEndian});
            if (sequenceEnd) return Pop(FrameKind::Sequence);
            return false;
        case FrameKind::Fragments:
            if (item && length != kUndefined) return Skip(length);
            if (sequenceEnd) {
                stack_.pop_back();
                return true;
            }
            return false;
        case FrameKind::Items:
            if (itemEnd) {
                // Closes an item of undefined length; elsewhere the parser passes over it.
                if (top.end == kOpen && stack_.size() > 1) stack_.pop_back();
                return true;
            }
            if (sequenceEnd && top.end == kOpen && stack_.size() > 1) {
                // An item left open ends with its sequence.
                stack_.pop_back();
                return Pop(FrameKind::Sequence);
            }
            return false;
        }
        return false;
    }

    NestingVerdict Element(const Frame& top, uint16_t group, uint16_t element)
    {
        char vr[2] = {0, 0};
        uint32_t length = 0;
        bool sequence = false, unknown = false, bytes = false;
        if (top.implicitVR) {
            if (!Read32(top.bigEndian, length)) return NestingVerdict::Unreadable;
            DcmTag tag(group, element);
            const DcmEVR evr = tag.getEVR();
            sequence = evr == EVR_SQ;
            unknown = evr == EVR_UNKNOWN || evr == EVR_UN || evr == EVR_UNKNOWN2B;
            bytes = evr == EVR_OB || evr == EVR_OW || evr == EVR_ox || evr == EVR_px;
        } else {
            if (pos_ + 2 > length_) return NestingVerdict::Unreadable;
            vr[0] = static_cast<char>(data_[pos_]);
            vr[1] = static_cast<char>(data_[pos_ + 1]);
            pos_ += 2;
            const bool known = KnownVR(vr);
            if (!known || ExtendedLength(vr)) {
                if (!Skip(2) || !Read32(top.bigEndian, length)) return NestingVerdict::Unreadable;
            } else {
                uint16_t shortLength;
                if (!Read16(top.bigEndian, shortLength)) return NestingVerdict::Unreadable;
                length = shortLength;
            }
            sequence = vr[0] == 'S' && vr[1] == 'Q';
            unknown = !known || (vr[0] == 'U' && vr[1] == 'N');
            bytes = vr[0] == 'O' && (vr[1] == 'B' || vr[1] == 'W');
        }
        const bool undefined = length == kUndefined;
        const bool pixelData = group == 0x7fe0 && element == 0x0010;
        if (undefined && !sequence && (pixelData || bytes)) {
            return Push({FrameKind::Fragments, kOpen, top.implicitVR, top.bigEndian}) ? NestingVerdict::Fits
                                                                                     : NestingVerdict::Unreadable;
        }
        if (sequence || undefined) {
            // Any other element of undefined length is read as a sequence; one of unknown kind holds
            // implicit little endian items, whatever the syntax around it.
            const bool implicitInside = top.implicitVR || (unknown && !sequence);
            const bool bigInside = implicitInside && !top.implicitVR ? false : top.bigEndian;
            if (!Push({FrameKind::Sequence, undefined ? kOpen : pos_ + length, implicitInside, bigInside}))
                return NestingVerdict::Unreadable;
            return sequences_ > limit_ ? NestingVerdict::TooDeep : NestingVerdict::Fits;
        }
        return Skip(length) ? NestingVerdict::Fits : NestingVerdict::Unreadable;
    }

    bool Push(const Frame& frame)
    {
        // A part that claims more than its container holds cannot be followed.
        const size_t containerEnd = EnclosingEnd();
        if (frame.end != kOpen && frame.end > containerEnd) return false;
        stack_.push_back(frame);
        if (frame.kind == FrameKind::Sequence) sequences_ = std::max(sequences_, ++openSequences_);
        return true;
    }

    bool Pop(FrameKind expected)
    {
        if (stack_.size() <= 1 || stack_.back().kind != expected) return false;
        if (expected == FrameKind::Sequence) --openSequences_;
        stack_.pop_back();
        return true;
    }

    size_t EnclosingEnd() const
    {
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
            if (it->end != kOpen) return it->end;
        return length_;
    }

    bool Skip(uint64_t n)
    {
        if (n > length_ - pos_) return false;
        pos_ += static_cast<size_t>(n);
        return pos_ <= EnclosingEnd();
    }

    bool Read16(bool big, uint16_t& out)
    {
        if (length_ - pos_ < 2) return false;
        const unsigned char* p = data_ + pos_;
        out = big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
        pos_ += 2;
        return true;
    }

    bool Read32(bool big, uint32_t& out)
    {
        if (length_ - pos_ < 4) return false;
        const unsigned char* p = data_ + pos_;
        out = big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                  : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        pos_ += 4;
        return true;
    }

    const unsigned char* data_;
    size_t length_;
    int limit_;
    size_t pos_ = 0;
    std::vector<Frame> stack_;
    int openSequences_ = 0;
    int sequences_ = 0;  // the deepest nesting seen
};

// Raw deflate, as the deflated transfer syntax carries it; false when it breaks off (out then holds
// what inflated before).
bool Inflate(const unsigned char* data, size_t length, std::string& out)
{
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(length);
    unsigned char chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ends without the stream's end
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END || rc == Z_BUF_ERROR;
}

}  // namespace

// Every level of nesting needs an item of its own: with no more item tags than the limit, the
// data set cannot nest deeper, however its encoding is to be read.
bool FewerItemsThan(const unsigned char* data, size_t length, bool bigEndian, int limit)
{
    // The item tag (FFFE,E000) in the data set's byte order.
    static const unsigned char kLittle[4] = {0xfe, 0xff, 0x00, 0xe0};
    static const unsigned char kBig[4] = {0xff, 0xfe, 0xe0, 0x00};
    const unsigned char* tag = bigEndian ? kBig : kLittle;
    int count = 0;
    for (size_t i = 0; i + 4 <= length; ++i) {
        if (data[i] == tag[0] && memcmp(data + i, tag, 4) == 0 && ++count > limit) return false;
    }
    return true;
}

NestingVerdict Judge(const unsigned char* data, size_t length, E_TransferSyntax xfer, int limit)
{
    const NestingVerdict verdict = Scanner(data, length, xfer, limit).Run();
    if (verdict != NestingVerdict::Unreadable) return verdict;
    // An encoding the walk cannot follow is left to the toolkit's parse only when it cannot nest
    // too deep in any reading.
    const bool big = DcmXfer(xfer).isBigEndian();
    return FewerItemsThan(data, length, false, limit) && (!big || FewerItemsThan(data, length, true, limit))
               ? NestingVerdict::Unreadable
               : NestingVerdict::TooDeep;
}

NestingVerdict CheckNesting(const unsigned char* data, size_t length, E_TransferSyntax xfer, int limit)
{
    DcmXfer x(xfer);
    if (x.getStreamCompression() == ESC_zlib) {
        std::string inflated;
        // What inflates is judged; a stream that breaks off then reads as broken off.
        Inflate(data, length, inflated);
        return Judge(reinterpret_cast<const unsigned char*>(inflated.data()), inflated.size(),
                     EXS_LittleEndianExplicit, limit);
    }
    return Judge(data, length, xfer, limit);
}

void TrimKeptBuffer(std::string& buffer)
{
    // Memory a receiver has touched once is reused at the speed of a copy; fresh memory costs a page
    // fault per page, which for an object of 100 MB is most of its reception. So the buffer is kept
    // for objects of the sizes images come in and given back only after an exceptional one.
    if (buffer.capacity() > kKeptBufferLimit) std::string().swap(buffer);
}

NestingVerdict CheckFileNesting(const std::string& path, E_TransferSyntax xferWithoutMeta, int limit)
{
    std::string buffer;
    return CheckFileNesting(path, xferWithoutMeta, buffer, limit);
}

NestingVerdict CheckFileNesting(const std::string& path, E_TransferSyntax xferWithoutMeta, std::string& bytes,
                                int limit)
{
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

OFCondition ParseCollectedDataset(const std::string& bytes, E_TransferSyntax xfer, DcmDataset& dataset)
{
    DcmInputBufferStream in;
    in.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    in.setEos();
    if (DcmXfer(xfer).getStreamCompression() == ESC_zlib) {
        OFCondition cond = in.installCompressionFilter(ESC_zlib);
        if (cond.bad()) return cond;
    }
    dataset.transferInit();
    OFCondition cond = dataset.read(in, xfer);
    dataset.transferEnd();
    return cond;
}
