// The bytes of the upper layer's PDUs as they arrive: the constants of their headers, big-endian
// numbers, and headers that may come in pieces. Shared by the PDU watch and the PDV re-framer, which
// both read every PDU before the toolkit does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pdubytes {

constexpr unsigned char kAssociateRequestPdu = 0x01;
constexpr unsigned char kDataPdu = 0x04;
// The message control header of a PDV item.
constexpr unsigned char kCommandFragment = 0x01;
constexpr unsigned char kLastFragment = 0x02;

inline uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Takes what is still missing of a header that may arrive in pieces from `data`; true once it is whole
// (`got` is then its size, for the caller to reset).
template <size_t N>
bool GatherHeader(unsigned char (&header)[N], size_t& got, const unsigned char*& data, size_t& length) {
  const size_t n = std::min(length, N - got);
  std::copy(data, data + n, header + got);
  got += n;
  data += n;
  length -= n;
  return got == N;
}

}  // namespace pdubytes
