#include "association_request_check.h"

namespace {

// The limits on the request's values that the toolkit's parser holds to.
constexpr size_t kMaxUidLength = 64;
// The toolkit's room for an implementation version name (PS3.7 allows 16 bytes, and peers send
// more; what fits is taken as it always was).
constexpr size_t kMaxVersionNameLength = 64;
// Protocol version, reserved, called and calling title, reserved: the fields before the items.
constexpr size_t kFixedFields = 68;

constexpr uint8_t kUnexpectedParameter = 5;
constexpr uint8_t kInvalidParameterValue = 6;

uint16_t BigEndian16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

AssociationRequestProblem Problem(const char* what, uint8_t reason = kInvalidParameterValue) {
  AssociationRequestProblem p;
  p.found = true;
  p.what = what;
  p.reason = reason;
  return p;
}

AssociationRequestProblem TooLongUid() { return Problem("a UID longer than 64 characters"); }

// Walks the items (type, reserved byte, 2-byte length, value) of [p, end): each must fit. `visit`
// sees each item's type and value and may return a problem.
template <class Visit>
AssociationRequestProblem ForEachItem(const unsigned char* p, const unsigned char* end, Visit visit) {
  while (p < end) {
    if (end - p < 4) return Problem("an item cut short");
    const size_t length = BigEndian16(p + 2);
    if (static_cast<size_t>(end - p - 4) < length) return Problem("an item longer than what holds it");
    AssociationRequestProblem problem = visit(p[0], p + 4, length);
    if (problem.found) return problem;
    p += 4 + length;
  }
  return {};
}

// The 2-byte length of a UID at the start of a sub-item's value, then the UID: false when the value
// has no room for them and `after` more bytes.
bool UidFits(const unsigned char* value, size_t length, size_t after) {
  return length >= 2 && length - 2 >= static_cast<size_t>(BigEndian16(value)) + after;
}

AssociationRequestProblem CheckUserInformation(const unsigned char* value, size_t length) {
  return ForEachItem(value, value + length, [](uint8_t type, const unsigned char* v, size_t n) {
    switch (type) {
      case 0x52:  // implementation class UID
        return n > kMaxUidLength ? TooLongUid() : AssociationRequestProblem{};
      case 0x55:  // implementation version name (16 bytes at most; the toolkit holds up to 64)
        return n > kMaxVersionNameLength ? Problem("an implementation version name longer than 64 bytes")
                                         : AssociationRequestProblem{};
      case 0x54:  // SCP/SCU role selection: the UID, then the two roles
        return UidFits(v, n, 2) ? AssociationRequestProblem{} : Problem("a role selection of the wrong length");
      case 0x56:  // SOP class extended negotiation: the UID, then the service class's information
        return UidFits(v, n, 0) ? AssociationRequestProblem{} : Problem("an extended negotiation of the wrong length");
      case 0x58: {  // user identity: its type, whether a response is wanted, then two values
        const char* wrong = "a user identity of the wrong length";
        if (n < 4) return Problem(wrong);
        const size_t primary = BigEndian16(v + 2);
        if (n < 4 + primary + 2) return Problem(wrong);
        const size_t secondary = BigEndian16(v + 4 + primary);
        return n == 4 + primary + 2 + secondary ? AssociationRequestProblem{} : Problem(wrong);
      }
      case 0x59:  // the answer to a user identity: only an acceptor sends it
        return Problem("a user identity answer", kUnexpectedParameter);
      default:  // other sub-items are skipped, as PS3.8 wants unknown ones to be
        return AssociationRequestProblem{};
    }
  });
}

AssociationRequestProblem CheckPresentationContext(const unsigned char* value, size_t length) {
  if (length < 4) return Problem("a presentation context cut short");
  return ForEachItem(value + 4, value + length, [](uint8_t type, const unsigned char*, size_t n) {
    // Abstract and transfer syntaxes are UIDs.
    if ((type == 0x30 || type == 0x40) && n > kMaxUidLength) return TooLongUid();
    return AssociationRequestProblem{};
  });
}

}  // namespace

AssociationRequestProblem CheckAssociationRequest(const unsigned char* body, size_t length) {
  if (length < kFixedFields) return Problem("no room for its fixed fields");
  return ForEachItem(body + kFixedFields, body + length, [](uint8_t type, const unsigned char* v, size_t n) {
    switch (type) {
      case 0x10:  // application context name
        return n > kMaxUidLength ? TooLongUid() : AssociationRequestProblem{};
      case 0x20:
        return CheckPresentationContext(v, n);
      case 0x50:
        return CheckUserInformation(v, n);
      default:
        return AssociationRequestProblem{};
    }
  });
}

std::string AbortForProblem(const AssociationRequestProblem& problem) {
  return std::string{'\x07', '\0', '\0', '\0', '\0', '\x04', '\0', '\0', '\x02', static_cast<char>(problem.reason)};
}
