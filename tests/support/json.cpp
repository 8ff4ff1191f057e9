// A small JSON reader for Orthanc's REST answers (no JSON library is part of the build).
#include "tests/support/testsupport.h"

#include <cstdlib>

namespace testsupport {

// A recursive-descent parser. `s_` is a reference, so the text must outlive the parser, which
// `Json::Parse` guarantees by using it only within the call. `pos_` only moves forward.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}

  bool ParseDocument(Json& out) {
    if (!ParseValue(out, 0)) return false;
    SkipSpace();
    // The whole text must be one value followed only by whitespace. Any trailing content rejects
    // the document.
    return pos_ == s_.size();
  }

 private:
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  // Advances only on a full match. A word like "trueish" matches "true", and the leftover "ish"
  // then fails in the caller.
  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }
  // For example, U+00E9 (233) takes the two-byte branch: 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80)
      out += static_cast<char>(cp);
    else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Reads exactly four hex digits. It fails on short input or on a non-hex digit, and either
  // failure aborts the whole parse.
  bool Hex4(unsigned& cp) {
    if (pos_ + 4 > s_.size()) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      cp <<= 4;
      if (c >= '0' && c <= '9')
        cp |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        cp |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        cp |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  // Appends to `out` without clearing it, so callers pass a fresh string. Raw control characters
  // inside the string are copied as they are.
  bool ParseString(std::string& out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            unsigned low;
            if (!Hex4(low)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool ParseValue(Json& out, int depth) {
    // The depth cap of 64 makes deeply nested input fail instead of exhausting the stack.
    if (depth > 64) return false;
    SkipSpace();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      out.type_ = Json::Type::Object;
      SkipSpace();
      // "{}" is accepted here. A trailing comma, as in {"a":1,}, fails because `ParseString` then
      // needs a quote.
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      for (;;) {
        SkipSpace();
        std::string key;
        if (!ParseString(key)) return false;
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
        Json value;
        if (!ParseValue(value, depth + 1)) return false;
        // A duplicate key keeps its last value.
        out.members_[key] = std::move(value);
        SkipSpace();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (s_[pos_] == '}') {
          ++pos_;
          return true;
        }
        return false;
      }
    }
    if (c == '[') {
      ++pos_;
      out.type_ = Json::Type::Array;
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      for (;;) {
        Json value;
        if (!ParseValue(value, depth + 1)) return false;
        out.items_.push_back(std::move(value));
        SkipSpace();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (s_[pos_] == ']') {
          ++pos_;
          return true;
        }
        return false;
      }
    }
    if (c == '"') {
      out.type_ = Json::Type::String;
      return ParseString(out.str_);
    }
    if (Literal("true")) {
      out.type_ = Json::Type::Bool;
      out.bool_ = true;
      return true;
    }
    if (Literal("false")) {
      out.type_ = Json::Type::Bool;
      out.bool_ = false;
      return true;
    }
    if (Literal("null")) {
      out.type_ = Json::Type::Null;
      return true;
    }
    // `strtod` reads as many characters as form a number. `c_str()` is NUL-terminated, so it
    // cannot run past the text. No characters consumed means the value is invalid.
    const char* begin = s_.c_str() + pos_;
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    if (end == begin) return false;
    pos_ += static_cast<size_t>(end - begin);
    out.type_ = Json::Type::Number;
    out.num_ = v;
    return true;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

// Any syntax error gives `nullopt`, never a partially filled value.
std::optional<Json> Json::Parse(const std::string& text) {
  Json out;
  JsonParser parser(text);
  if (!parser.ParseDocument(out)) return std::nullopt;
  return out;
}

namespace {
// A static Null value is returned for lookups that miss, so chains like `j["a"]["b"]` never throw
// and end in Null.
const Json& NullJson() {
  static const Json null;
  return null;
}
}  // namespace

// Indexing a non-array or indexing past the end both yield Null.
const Json& Json::operator[](size_t i) const {
  return (type_ == Type::Array && i < items_.size()) ? items_[i] : NullJson();
}

// Only the parser fills `members_`, and only for objects, so a key lookup on any other type finds
// nothing.
const Json& Json::operator[](const std::string& key) const {
  auto it = members_.find(key);
  return it == members_.end() ? NullJson() : it->second;
}

// Non-string items are skipped. A non-array has no items and yields an empty list.
std::vector<std::string> Json::Strings() const {
  std::vector<std::string> out;
  for (const Json& item : items_) {
    if (item.type_ == Type::String) out.push_back(item.str_);
  }
  return out;
}

}  // namespace testsupport
