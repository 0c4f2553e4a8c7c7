#include "lumaret-mcp/json_members.h"

#include <functional>

namespace lumaret::mcp {
namespace {

// Deeper values are left to the full parser, which applies the real bound.
constexpr int kMaxDepth = 64;

// Integers this long always fit the parser's 64-bit integers; longer ones may
// turn into floats.
constexpr std::ptrdiff_t kMaxDigits = 18;

class Scan {
 public:
  explicit Scan(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Skips white space; true when there was some.
  bool skip_space() {
    const char* start = at_;
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    return at_ != start;
  }

  bool at_end() const { return at_ == end_; }
  const char* position() const { return at_; }

  // Sees each member of the outermost object: its key (empty when escaped)
  // and value; false stops the scan.
  using OnMember = std::function<bool(std::string_view, MemberText)>;

  // One value at the cursor. `compact` is cleared when its text is not
  // exactly what the serializer writes for it; `on_member`, when given, sees
  // the members of an object at `depth` 0.
  bool value(int depth, bool& compact, const OnMember* on_member = nullptr) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '"': {
        bool plain;
        return string(plain);
      }
      case '{': return object(depth, compact, on_member);
      case '[': return array(depth, compact);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

 private:
  // The text of a string, quotes included; `plain` when it has no escapes.
  // Only the escapes the serializer itself writes are taken.
  bool string(bool& plain) {
    plain = true;
    for (++at_; at_ != end_;) {
      const auto c = static_cast<unsigned char>(*at_++);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ == end_) return false;
      plain = false;
      switch (*at_++) {
        case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': break;
        default: return false;
      }
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Integers only, and not -0: the serializer writes those back unchanged.
  bool number() {
    const char* start = at_;
    if (*at_ == '-') ++at_;
    const char* digits = at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    if (*at_ == '0') ++at_;
    else
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
    if (at_ - digits > kMaxDigits) return false;
    return !(*start == '-' && at_ - digits == 1 && *digits == '0');
  }

  enum class Next { Element, Closed, Invalid };

  // Steps to the next element of a container that ends with `close` (past
  // the comma before it unless `first`), or past its end.
  Next next(char close, bool first, bool& compact) {
    if (skip_space()) compact = false;
    if (at_ == end_) return Next::Invalid;
    if (*at_ == close) {
      ++at_;
      return Next::Closed;
    }
    if (first) return Next::Element;
    if (*at_++ != ',') return Next::Invalid;
    if (skip_space()) compact = false;
    return Next::Element;
  }

  bool object(int depth, bool& compact, const OnMember* on_member) {
    if (depth >= kMaxDepth) return false;
    ++at_;
    std::string_view previous;
    for (bool first = true;; first = false) {
      if (const Next step = next('}', first, compact); step != Next::Element) return step == Next::Closed;
      if (at_ == end_ || *at_ != '"') return false;
      const char* key_start = at_;
      bool plain;
      if (!string(plain)) return false;
      const std::string_view key(key_start + 1, static_cast<std::size_t>(at_ - key_start - 2));
      // The serializer orders members bytewise by name; escaped names are
      // not compared here, so they count as out of order.
      if (!plain || (!first && !(previous < key))) compact = false;
      previous = key;
      if (skip_space()) compact = false;
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      if (skip_space()) compact = false;
      const char* value_start = at_;
      bool value_compact = true;
      if (!value(depth + 1, value_compact)) return false;
      if (!value_compact) compact = false;
      const MemberText member{std::string_view(value_start, static_cast<std::size_t>(at_ - value_start)), value_compact};
      if (on_member && !(*on_member)(plain ? key : std::string_view(), member)) return false;
    }
  }

  bool array(int depth, bool& compact) {
    if (depth >= kMaxDepth) return false;
    ++at_;
    for (bool first = true;; first = false) {
      if (const Next step = next(']', first, compact); step != Next::Element) return step == Next::Closed;
      if (!value(depth + 1, compact)) return false;
    }
  }

  const char* at_;
  const char* end_;
};

}  // namespace

bool find_members(std::string_view text, std::span<const std::string_view> names, std::span<MemberText> found) {
  for (auto& member : found) member = {};
  Scan scan(text);
  scan.skip_space();
  if (scan.at_end() || *scan.position() != '{') return false;
  bool compact = true;
  const Scan::OnMember take = [&](std::string_view key, MemberText value) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (key != names[i]) continue;
      if (!found[i].text.empty()) return false;
      found[i] = value;
    }
    return true;
  };
  if (!scan.value(0, compact, &take)) return false;
  scan.skip_space();
  return scan.at_end();
}

}  // namespace lumaret::mcp
