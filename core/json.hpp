#pragma once
// The one strict JSON reader and writer that every record of the system goes through.
//
// Reading rules, the same for every record:
// - One JSON document: only space, tab, line feed and carriage return around the value, nothing
//   after it, no byte-order mark, nesting at most 128 deep.
// - A record is read from a JSON object (keys in any order, keys it does not define skipped
//   whatever their value, a key given twice: "duplicate field `{}`", a required key missing:
//   "missing field `{}`") or from a JSON array holding its values in declaration order (too few:
//   "invalid length {}, expected struct {} with {} elements"; too many is an error too).
// - Integers and floats stay apart: 1.0 is not an integer; an integer field refuses fractions,
//   negative values for unsigned types and values out of its range.
// - Type errors read "invalid type: {}, expected {}" (e.g. "invalid type: integer `3`, expected a
//   string"), range errors "invalid value: {}, expected {}".
// - A `std::optional` member is absent when its key is missing or null (in the array form its
//   position must still be there, null allowed).
// - A `defaulted` member keeps the value of a value-initialised record (`T{}`, so default member
//   initialisers apply) when its key is missing, or, in the array form, when the array ends first.
// - A unit enumeration is read from a string holding one of its names (case matters), or from an
//   object with that name as its one key and null as its value; another name fails with
//   "unknown variant `{}`, expected one of `a`, `b`".
//
// Writing: a record is a JSON object with its members in declaration order, every member always
// written, absent optional values as null, non-finite floats as null; `compact` has no
// whitespace, `pretty` a two-space indent.
//
// Declaring a record, in the record's own namespace (found by argument-dependent lookup):
//
//   struct Endpoint {
//     std::string url;
//     std::uint32_t pid = 0;
//     std::optional<std::string> version;
//     bool verbose = true;
//   };
//   constexpr auto json_record(plasketon_core::json::tag<Endpoint>) {
//     namespace json = plasketon_core::json;
//     return json::record<Endpoint>("Endpoint",                  // "struct Endpoint" in errors
//                                   json::field("url", &Endpoint::url),
//                                   json::field("pid", &Endpoint::pid),
//                                   json::field("version", &Endpoint::version),
//                                   json::defaulted("verbose", &Endpoint::verbose));
//   }
//
//   enum class Folder { memory, facts };
//   constexpr auto json_record(plasketon_core::json::tag<Folder>) {
//     return plasketon_core::json::enumeration<Folder>({{"memory", Folder::memory},
//                                                       {"facts", Folder::facts}});
//   }
//
//   auto endpoint = plasketon_core::json::read<Endpoint>(text);  // std::expected<Endpoint, json::Error>
//   auto bytes = plasketon_core::json::compact(*endpoint);       // std::expected<std::string, json::Error>
//
// Member types: bool, integer types, float and double, std::string, std::optional, std::vector,
// other declared records and enumerations, and JSON values (`json::Value`, nlohmann::json).
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace plasketon_core::json {

// A JSON value whose objects keep their members in the order they were read or inserted.
using Value = nlohmann::ordered_json;

// A reading or writing error: its text is the whole message.
struct Error {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

// Parses one JSON document under the rules above. An object that repeats a key keeps the last
// value at the position of the first (as a map of the document's members would).
std::expected<Value, Error> parse(std::string_view text);

// An index of one object's members by key (below).
class ObjectIndex;

// How the reader names a value in its type and range errors: null, boolean `true`, integer `3`,
// floating point `2.5`, string "a" (escaped), sequence, map. Any nlohmann flavour.
template <class J>
std::string describe(const J& value);
// "invalid type: {}, expected {}" and "invalid value: {}, expected {}", with the value described.
template <class J>
Error invalid_type(const J& value, std::string_view expected);
template <class J>
Error invalid_value(const J& value, std::string_view expected);

// ---- Declarations -------------------------------------------------------------------------

template <class T>
struct tag {};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  bool defaulted;
};

// A member read from the key; required unless it is a std::optional.
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member, false};
}

// A member that may be left out (see the rules above).
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, true};
}

template <class T, class... F>
struct RecordSpec {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class T, class... F>
constexpr RecordSpec<T, F...> record(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(fields...)};
}

template <class E, std::size_t N>
struct EnumSpec {
  std::array<std::pair<std::string_view, E>, N> variants;
};

template <class E, std::size_t N>
constexpr EnumSpec<E, N> enumeration(const std::pair<std::string_view, E> (&variants)[N]) {
  EnumSpec<E, N> spec{};
  for (std::size_t i = 0; i < N; ++i) spec.variants[i] = variants[i];
  return spec;
}

// ---- Reading and writing ------------------------------------------------------------------

template <class T>
std::expected<T, Error> read(std::string_view text);
// Reads a record from a value already parsed (any nlohmann flavour). A parsed value holds each
// key once, so only `read` (from text) can refuse a repeated key.
template <class T, class J>
std::expected<T, Error> from_value(const J& value);
template <class T>
Value to_value(const T& value);
// The value as compact JSON; fails only when a text is not UTF-8.
template <class T>
std::expected<std::string, Error> compact(const T& value);
// The value as JSON with a two-space indent (no line feed after the closing bracket).
template <class T>
std::expected<std::string, Error> pretty(const T& value);

// ---- Implementation -------------------------------------------------------------------------

namespace detail {

std::expected<Value, Error> parse(std::string_view text, bool keep_duplicates);
std::expected<std::string, Error> dump(const Value& value, int indent);
std::string debug_string(std::string_view text);
std::string float_text(double value);

template <class T>
concept is_json = nlohmann::detail::is_basic_json<T>::value;

template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

template <class T>
concept has_spec = requires {
  json_record(tag<T>{});
};

template <class T>
constexpr auto spec_of() {
  return json_record(tag<T>{});
}

template <class T>
struct is_record_spec : std::false_type {};
template <class T, class... F>
struct is_record_spec<RecordSpec<T, F...>> : std::true_type {};

template <class T>
concept declared_record = has_spec<T> && is_record_spec<decltype(spec_of<T>())>::value;
template <class T>
concept declared_enum = has_spec<T> && std::is_enum_v<T>;

// A table of positions by key over the members of one object, filled in one pass: adding or
// finding a key takes constant time on average, so a whole object is checked in linear time,
// where an ordered object's own find walks its members one by one. The table holds positions
// only; `key_at(position)` gives the key stored at a position.
class KeyTable {
 public:
  explicit KeyTable(std::size_t count) {
    std::size_t room = 16;
    while (room < 2 * count) room *= 2;
    slots_.assign(room, 0);
  }

  // Adds `key` at `position` unless an equal key is there already; returns the position of
  // that earlier key, or none when it is new.
  template <class KeyAt>
  std::optional<std::size_t> add(std::string_view key, std::size_t position, const KeyAt& key_at) {
    for (std::size_t slot = start(key);; slot = (slot + 1) & (slots_.size() - 1)) {
      if (slots_[slot] == 0) {
        slots_[slot] = static_cast<std::uint32_t>(position + 1);
        return std::nullopt;
      }
      if (key_at(slots_[slot] - 1) == key) return slots_[slot] - 1;
    }
  }

  // The position of the key, or none.
  template <class KeyAt>
  std::optional<std::size_t> find(std::string_view key, const KeyAt& key_at) const {
    for (std::size_t slot = start(key);; slot = (slot + 1) & (slots_.size() - 1)) {
      if (slots_[slot] == 0) return std::nullopt;
      if (key_at(slots_[slot] - 1) == key) return slots_[slot] - 1;
    }
  }

 private:
  std::size_t start(std::string_view key) const { return std::hash<std::string_view>{}(key) & (slots_.size() - 1); }

  // A position plus one; 0 for a free slot.
  std::vector<std::uint32_t> slots_;
};

// The members of an ordered object whose key repeats are folded into the first member with that
// key, which takes the last value given for it (as assigning each member in turn to a map
// would); the other members keep their order. Linear in the members.
template <class Members>
void fold_repeated(Members& members) {
  const std::size_t count = members.size();
  const auto key_at = [&](std::size_t at) { return std::string_view(members[at].first); };
  // Few members, the common case, are compared pair by pair, with nothing allocated.
  constexpr std::size_t kFew = 16;
  bool repeated = false;
  if (count <= kFew) {
    for (std::size_t i = 1; i < count && !repeated; ++i) {
      for (std::size_t j = 0; j < i && !repeated; ++j) repeated = key_at(i) == key_at(j);
    }
    if (!repeated) return;
  }
  // Where each member goes: its own new position, or that of the first member with its key.
  std::vector<std::uint32_t> first(count);
  KeyTable table(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto earlier = table.add(key_at(i), i, key_at);
    first[i] = static_cast<std::uint32_t>(earlier.value_or(i));
    repeated = repeated || earlier.has_value();
  }
  if (!repeated) return;
  Members folded;
  folded.reserve(count);
  std::vector<std::uint32_t> moved_to(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (first[i] == i) {
      moved_to[i] = static_cast<std::uint32_t>(folded.size());
      folded.emplace_back(members[i].first, std::move(members[i].second));
    } else {
      folded[moved_to[first[i]]].second = std::move(members[i].second);
    }
  }
  members.swap(folded);
}

// The members of an ordered flavour's object as the vector they are kept in.
template <class J>
using MembersOf = std::vector<typename J::object_t::value_type, typename J::object_t::allocator_type>;

template <class J>
concept ordered_json = std::derived_from<typename J::object_t, MembersOf<J>>;

// A copy of any nlohmann value as another flavour; repeated object keys keep the last value at
// the first key's position.
template <class Out, class In>
Out convert(const In& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      Out out = Out::object();
      if constexpr (ordered_json<Out>) {
        auto& members = static_cast<MembersOf<Out>&>(out.template get_ref<typename Out::object_t&>());
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), convert<Out>(it.value()));
        fold_repeated(members);
      } else {
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = convert<Out>(it.value());
      }
      return out;
    }
    case nlohmann::json::value_t::array: {
      Out out = Out::array();
      for (const auto& element : v) out.push_back(convert<Out>(element));
      return out;
    }
    case nlohmann::json::value_t::string: return Out(v.template get_ref<const typename In::string_t&>());
    case nlohmann::json::value_t::boolean: return Out(v.template get<bool>());
    case nlohmann::json::value_t::number_unsigned: return Out(v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return Out(v.template get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return Out(v.template get<double>());
    default: return Out(nullptr);
  }
}

template <class T>
struct Codec;

template <>
struct Codec<bool> {
  template <class J>
  static std::optional<Error> read(const J& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.template get<bool>();
    return std::nullopt;
  }
  static Value write(bool v) { return Value(v); }
};

template <>
struct Codec<std::string> {
  template <class J>
  static std::optional<Error> read(const J& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.template get_ref<const std::string&>();
    return std::nullopt;
  }
  static Value write(const std::string& v) { return Value(v); }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Codec<T> {
  static constexpr std::string_view name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
      case 1: return s ? "i8" : "u8";
      case 2: return s ? "i16" : "u16";
      case 4: return s ? "i32" : "u32";
      default: return s ? "i64" : "u64";
    }
  }
  template <class J>
  static std::optional<Error> read(const J& v, T& out) {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.template get<std::int64_t>() >= 0)) {
      auto value = v.template get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, name());
      out = static_cast<T>(value);
      return std::nullopt;
    }
    if (v.is_number_integer()) {
      auto value = v.template get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        return invalid_value(v, name());
      } else {
        if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return invalid_value(v, name());
        out = static_cast<T>(value);
        return std::nullopt;
      }
    }
    return invalid_type(v, name());
  }
  static Value write(T v) { return Value(v); }
};

template <class T>
requires std::is_floating_point_v<T>
struct Codec<T> {
  template <class J>
  static std::optional<Error> read(const J& v, T& out) {
    if (!v.is_number()) return invalid_type(v, sizeof(T) == 4 ? "f32" : "f64");
    out = static_cast<T>(v.template get<double>());
    return std::nullopt;
  }
  static Value write(T v) { return std::isfinite(v) ? Value(static_cast<double>(v)) : Value(nullptr); }
};

template <class U>
struct Codec<std::optional<U>> {
  template <class J>
  static std::optional<Error> read(const J& v, std::optional<U>& out) {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    U value{};
    if (auto error = Codec<U>::read(v, value)) return error;
    out = std::move(value);
    return std::nullopt;
  }
  static Value write(const std::optional<U>& v) { return v ? Codec<U>::write(*v) : Value(nullptr); }
};

template <class U>
struct Codec<std::vector<U>> {
  template <class J>
  static std::optional<Error> read(const J& v, std::vector<U>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
      U value{};
      if (auto error = Codec<U>::read(element, value)) return error;
      out.push_back(std::move(value));
    }
    return std::nullopt;
  }
  static Value write(const std::vector<U>& v) {
    Value out = Value::array();
    for (const auto& element : v) out.push_back(Codec<U>::write(element));
    return out;
  }
};

template <class T>
requires is_json<T>
struct Codec<T> {
  template <class J>
  static std::optional<Error> read(const J& v, T& out) {
    out = convert<T>(v);
    return std::nullopt;
  }
  static Value write(const T& v) { return convert<Value>(v); }
};

template <class E>
requires declared_enum<E>
struct Codec<E> {
  static constexpr auto spec = spec_of<E>();

  static std::string expected_names() {
    std::string out = "one of ";
    bool first = true;
    for (const auto& [name, value] : spec.variants) {
      out += fmt::format("{}`{}`", first ? "" : ", ", name);
      first = false;
    }
    return out;
  }
  static std::optional<Error> by_name(std::string_view name, E& out) {
    for (const auto& [variant, value] : spec.variants) {
      if (variant == name) {
        out = value;
        return std::nullopt;
      }
    }
    return Error{fmt::format("unknown variant `{}`, expected {}", name, expected_names())};
  }
  template <class J>
  static std::optional<Error> read(const J& v, E& out) {
    if (v.is_string()) return by_name(v.template get_ref<const std::string&>(), out);
    if (v.is_object() && v.size() == 1) {
      auto it = v.begin();
      if (auto error = by_name(it.key(), out)) return error;
      if (!it.value().is_null()) return invalid_type(it.value(), "unit variant");
      return std::nullopt;
    }
    return invalid_type(v, "variant identifier");
  }
  static Value write(E v) {
    for (const auto& [variant, value] : spec.variants) {
      if (value == v) return Value(std::string(variant));
    }
    return Value(nullptr);
  }
};

template <class T>
requires declared_record<T>
struct Codec<T> {
  static constexpr auto spec = spec_of<T>();
  static constexpr std::size_t count = std::tuple_size_v<decltype(spec.fields)>;

  template <class F, class J>
  static std::optional<Error> read_member(const F& f, const J& v, T& out) {
    using M = std::remove_cvref_t<decltype(out.*f.member)>;
    return Codec<M>::read(v, out.*f.member);
  }

  // Applies fn(index, field) to each field in order until it returns an error.
  template <class Fn>
  static std::optional<Error> each(Fn&& fn) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::optional<Error> error;
      ((error = error ? error : fn(I, std::get<I>(spec.fields))), ...);
      return error;
    }
    (std::make_index_sequence<count>{});
  }

  template <class J>
  static std::optional<Error> read(const J& v, T& out) {
    if (v.is_object()) {
      std::array<bool, count> seen{};
      for (auto it = v.begin(); it != v.end(); ++it) {
        const auto& key = it.key();
        auto error = each([&](std::size_t i, const auto& f) -> std::optional<Error> {
          if (f.key != key) return std::nullopt;
          if (seen[i]) return Error{fmt::format("duplicate field `{}`", f.key)};
          seen[i] = true;
          return read_member(f, it.value(), out);
        });
        if (error) return error;
      }
      return each([&](std::size_t i, const auto& f) -> std::optional<Error> {
        if (seen[i] || f.defaulted) return std::nullopt;
        using M = std::remove_cvref_t<decltype(out.*f.member)>;
        if constexpr (is_optional<M>::value) {
          (out.*f.member).reset();
          return std::nullopt;
        } else {
          return Error{fmt::format("missing field `{}`", f.key)};
        }
      });
    }
    if (v.is_array()) {
      auto length_error = [&] {
        return Error{fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), spec.name, count)};
      };
      if (v.size() > count) return length_error();
      return each([&](std::size_t i, const auto& f) -> std::optional<Error> {
        if (i < v.size()) return read_member(f, v[i], out);
        if (f.defaulted) return std::nullopt;
        return length_error();
      });
    }
    return invalid_type(v, fmt::format("struct {}", spec.name));
  }

  static Value write(const T& v) {
    Value out = Value::object();
    std::apply(
        [&](const auto&... f) {
          ((out.emplace(std::string(f.key), Codec<std::remove_cvref_t<decltype(v.*f.member)>>::write(v.*f.member))),
           ...);
        },
        spec.fields);
    return out;
  }
};

}  // namespace detail

// The members of one object by key, for finding many of them in linear time in all (an object's
// own find walks its members one by one). The object must outlive the index, unchanged.
class ObjectIndex {
 public:
  explicit ObjectIndex(const Value& object)
      : members_(object.get_ref<const Value::object_t&>()), table_(members_.size()) {
    for (std::size_t i = 0; i < members_.size(); ++i) table_.add(members_[i].first, i, KeyAt{members_});
  }
  // The value under the key (the first one, were a key repeated), or null when there is none.
  const Value* find(std::string_view key) const {
    auto at = table_.find(key, KeyAt{members_});
    return at ? &members_[*at].second : nullptr;
  }

 private:
  struct KeyAt {
    const detail::MembersOf<Value>& members;
    std::string_view operator()(std::size_t at) const { return members[at].first; }
  };
  const detail::MembersOf<Value>& members_;
  detail::KeyTable table_;
};

template <class J>
std::string describe(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.template get<bool>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.template get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", detail::float_text(v.template get<double>()));
    case nlohmann::json::value_t::string:
      return "string " + detail::debug_string(v.template get_ref<const typename J::string_t&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "bytes";
  }
}

template <class J>
Error invalid_type(const J& v, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(v), expected)};
}

template <class J>
Error invalid_value(const J& v, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", describe(v), expected)};
}

template <class T, class J>
std::expected<T, Error> from_value(const J& value) {
  T out{};
  if (auto error = detail::Codec<T>::read(value, out)) return std::unexpected(std::move(*error));
  return out;
}

template <class T>
std::expected<T, Error> read(std::string_view text) {
  if constexpr (std::is_same_v<T, Value>) {
    return detail::parse(text, false);
  } else {
    // Records see every member as written, so that a repeated key can be refused.
    auto tree = detail::parse(text, true);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return from_value<T>(*tree);
  }
}

template <class T>
Value to_value(const T& value) {
  return detail::Codec<T>::write(value);
}

template <class T>
std::expected<std::string, Error> compact(const T& value) {
  return detail::dump(to_value(value), -1);
}

template <class T>
std::expected<std::string, Error> pretty(const T& value) {
  return detail::dump(to_value(value), 2);
}

}  // namespace plasketon_core::json
