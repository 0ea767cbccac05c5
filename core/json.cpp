#include "core/json.hpp"

#include <algorithm>
#include <cmath>

namespace plasketon_core::json {
namespace detail {
namespace {

// The deepest nesting of arrays and objects that a document may have.
constexpr std::size_t kMaxDepth = 128;
// Members reserved for each object as it opens: a record of the system has at most 11.
constexpr std::size_t kObjectRoom = 16;

// Builds a Value from the parser's events. With keep_duplicates, an object keeps every member
// as written (a record reader then sees and refuses the repeated key); without, a repeated key
// replaces the earlier value in place. Both take time linear in the members.
class Builder {
 public:
  explicit Builder(bool keep_duplicates) : keep_duplicates_(keep_duplicates) {}

  bool null() { return add(Value(nullptr)) != nullptr; }
  bool boolean(bool value) { return add(Value(value)) != nullptr; }
  bool number_integer(Value::number_integer_t value) { return add(Value(value)) != nullptr; }
  bool number_unsigned(Value::number_unsigned_t value) { return add(Value(value)) != nullptr; }
  bool number_float(Value::number_float_t value, const Value::string_t&) { return add(Value(value)) != nullptr; }
  bool string(Value::string_t& value) { return add(Value(std::move(value))) != nullptr; }
  bool binary(Value::binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) {
    // Room for the members of a typical record up front, instead of growing one by one; an
    // object that ends up much smaller gives the room back (see end_object), so a document of
    // many small objects takes no more memory than before.
    Value object = Value::object();
    object.get_ref<Value::object_t&>().reserve(kObjectRoom);
    return open(std::move(object));
  }
  bool key(Value::string_t& key) {
    key_ = std::move(key);
    return true;
  }
  bool end_object() {
    auto& members = members_of(*stack_.back());
    if (!keep_duplicates_) fold_repeated(members);
    if (members.size() < members.capacity() / 2) members.shrink_to_fit();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = without_prefix(ex.what());
    return false;
  }

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

  static std::string without_prefix(std::string_view what) {
    // nlohmann's texts begin with "[json.exception.parse_error.101] ".
    if (what.starts_with("[json.exception.")) {
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

 private:
  bool open(Value&& container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    Value* added = add(std::move(container));
    stack_.push_back(added);
    return true;
  }

  Value* add(Value&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // The ordered map is a vector of members: appending keeps a repeated key as written, and
    // finding each key among the members so far would take time growing with their square.
    // Without keep_duplicates, an object's repeated keys are folded once it ends.
    auto& members = members_of(parent);
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  static MembersOf<Value>& members_of(Value& object) {
    return static_cast<MembersOf<Value>&>(object.get_ref<Value::object_t&>());
  }

  bool keep_duplicates_;
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text, bool keep_duplicates) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(
        Error{"parse error at line 1, column 1: syntax error while parsing value - byte-order mark not allowed"});
  }
  // The parser takes a NUL byte for the end of its input, so a value followed by NUL and
  // anything else would pass for a whole document. No JSON text holds a raw NUL.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    const auto before = text.substr(0, nul);
    const auto line_start = before.rfind('\n');
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return std::unexpected(
        Error{fmt::format("parse error at line {}, column {}: syntax error - NUL byte not allowed", line, column)});
  }
  Builder builder(keep_duplicates);
  bool ok = false;
  try {
    ok = Value::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(Error{Builder::without_prefix(ex.what())});
  }
  if (!ok) return std::unexpected(Error{builder.error().empty() ? "invalid JSON" : builder.error()});
  return std::move(builder.root());
}

std::expected<std::string, Error> dump(const Value& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::type_error& ex) {
    return std::unexpected(Error{Builder::without_prefix(ex.what())});
  }
}

std::string debug_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(ch));
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  if (auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
  return text;
}

}  // namespace detail

std::expected<Value, Error> parse(std::string_view text) { return detail::parse(text, false); }

}  // namespace plasketon_core::json
