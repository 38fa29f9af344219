#pragma once
// The one JSON form of every record: in the configuration file, across the
// page bridge and in the service's answers.
//
// A record lists its fields once, in writing order:
//
//   struct Counter {
//     std::string Name;
//     double Value = 0;
//     static constexpr auto JsonFields() {
//       return std::tuple{json::Key("name", &Counter::Name), json::Key("value", &Counter::Value)};
//     }
//   };
//
// Writing: keys in that order, no indentation, "<", ">" and "&" inside
// strings escaped as \u003c, \u003e, \u0026; absent optional records and
// lists are null unless the field says to leave them out.
//
// Reading: keys match without regard to ASCII letter case (an exact match
// wins), unknown keys are ignored, a missing key keeps the field, null makes
// an optional record or list absent (and leaves any other field as it was).
// A value of the wrong type leaves its field, the rest is still read, and the
// read then fails with the first such error. Malformed text changes nothing.
//
// Optional records and list entries held by shared_ptr are never changed in
// place by a read: a read builds a new record (from a copy of the old one, so
// that missing keys keep their values) and swaps the pointer. Records shared
// with other holders therefore only change when their owner changes them.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace ormelvik::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// When a field is left out of the written object.
enum class Omit {
  Never,
  WhenNull,   // an absent optional record or list
  WhenEmpty,  // also "", 0, false and empty lists
};

template <class C, class M>
struct Field {
  std::string_view key;
  M C::* member;
  Omit omit = Omit::Never;
};

template <class C, class M>
constexpr Field<C, M> Key(std::string_view key, M C::* member, Omit omit = Omit::Never) {
  return Field<C, M>{key, member, omit};
}

// A record: a class with `static constexpr auto JsonFields()` returning a
// tuple of Key(...).
template <class T>
concept Record = requires { T::JsonFields(); };

// Writes a JSON value by the rules above (numbers as a reader expects them:
// 12, 0.5, 1e+21).
std::string Dump(const OrderedJson& j);
std::string Dump(const Json& j);

namespace detail {

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
inline constexpr bool kIsJsonValue = std::is_same_v<T, Json> || std::is_same_v<T, OrderedJson>;

bool EqualFold(std::string_view a, std::string_view b);
// Parses text (nesting at most 10000 deep); the error names the byte.
Result<OrderedJson> Parse(std::string_view text);
OrderedJson FloatValue(float v);

// Collects the first type error of a read, and the key path that led to it.
class ReadState {
 public:
  void Enter(std::string_view key) { path_.push_back(key); }
  void Leave() { path_.pop_back(); }
  void Mismatch(std::string_view got, std::string_view want);
  Status Finish() const;

 private:
  std::vector<std::string_view> path_;
  std::optional<Error> first_;
};

std::string_view TypeName(const Json& j);
std::string_view TypeName(const OrderedJson& j);

// Whether a JSON value has the kind that type T is read from (null aside).
template <class T, class J>
bool KindFits(const J& j) {
  if constexpr (std::is_same_v<T, std::string>) return j.is_string();
  else if constexpr (std::is_same_v<T, bool>) return j.is_boolean();
  else if constexpr (std::is_integral_v<T>) return j.is_number_integer();
  else if constexpr (std::is_floating_point_v<T>) return j.is_number();
  else if constexpr (kIsJsonValue<T>) return true;
  else if constexpr (IsVector<T>::value) return j.is_array();
  else if constexpr (Record<T>) return j.is_object();
  else static_assert(sizeof(T) == 0, "type has no JSON form");
}

template <class T>
constexpr std::string_view WantName() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_integral_v<T>) return "integer";
  else if constexpr (std::is_floating_point_v<T>) return "number";
  else if constexpr (IsVector<T>::value) return "array";
  else return "object";
}

template <class T, class J>
void Read(const J& j, T& v, ReadState& st);

template <class T, class J>
void ReadInteger(const J& j, T& v, ReadState& st) {
  if (!j.is_number_integer()) return st.Mismatch(TypeName(j), "integer");
  if (j.is_number_unsigned()) {
    auto u = j.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return st.Mismatch("number out of range", "integer");
    v = static_cast<T>(u);
    return;
  }
  auto i = j.template get<std::int64_t>();
  if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (std::is_signed_v<T> && i > static_cast<std::int64_t>(std::numeric_limits<T>::max())))
    return st.Mismatch("number out of range", "integer");
  v = static_cast<T>(i);
}

// Reads element by element into a fresh list.
template <class E, class J>
std::vector<E> ReadList(const J& j, ReadState& st) {
  std::vector<E> out;
  out.reserve(j.size());
  for (const auto& item : j) {
    E e{};
    Read(item, e, st);
    out.push_back(std::move(e));
  }
  return out;
}

template <class T, class J>
void ReadRecord(const J& j, T& v, ReadState& st) {
  static constexpr auto fields = T::JsonFields();
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    bool matched = false;
    auto try_field = [&](const auto& f, bool exact) {
      if (matched || !(exact ? f.key == key : EqualFold(f.key, key))) return;
      matched = true;
      st.Enter(f.key);
      Read(it.value(), v.*(f.member), st);
      st.Leave();
    };
    std::apply([&](const auto&... f) { (try_field(f, true), ...); }, fields);
    if (!matched) std::apply([&](const auto&... f) { (try_field(f, false), ...); }, fields);
  }
}

template <class T, class J>
void Read(const J& j, T& v, ReadState& st) {
  if constexpr (kIsJsonValue<T>) {
    v = T(j);
  } else if constexpr (IsSharedPtr<T>::value || IsOptional<T>::value) {
    using E = std::remove_cvref_t<decltype(*v)>;
    if (j.is_null()) {
      v = T{};
      return;
    }
    if (!KindFits<E>(j)) return st.Mismatch(TypeName(j), WantName<E>());
    // A copy, so that missing keys keep their values without touching a
    // record that other holders share.
    E fresh{};
    if constexpr (!IsVector<E>::value) {
      if (v) fresh = *v;
    }
    Read(j, fresh, st);
    if constexpr (IsSharedPtr<T>::value) v = std::make_shared<E>(std::move(fresh));
    else v = std::move(fresh);
  } else {
    if (j.is_null()) {
      // Null clears a list; any other field stays as it was.
      if constexpr (IsVector<T>::value) v.clear();
      return;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return st.Mismatch(TypeName(j), "string");
      v = j.template get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return st.Mismatch(TypeName(j), "boolean");
      v = j.template get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      ReadInteger(j, v, st);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) return st.Mismatch(TypeName(j), "number");
      double d = j.template get<double>();
      if constexpr (std::is_same_v<T, float>) {
        if (d > std::numeric_limits<float>::max() || d < -std::numeric_limits<float>::max())
          return st.Mismatch("number out of range", "number");
      }
      v = static_cast<T>(d);
    } else if constexpr (IsVector<T>::value) {
      if (!j.is_array()) return st.Mismatch(TypeName(j), "array");
      v = ReadList<typename T::value_type>(j, st);
    } else if constexpr (Record<T>) {
      if (!j.is_object()) return st.Mismatch(TypeName(j), "object");
      ReadRecord(j, v, st);
    } else {
      static_assert(sizeof(T) == 0, "type has no JSON form");
    }
  }
}

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (IsSharedPtr<T>::value || IsOptional<T>::value) return !v;
  else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value) return v.empty();
  else if constexpr (std::is_arithmetic_v<T>) return v == T{};
  else if constexpr (kIsJsonValue<T>) return v.is_null();
  else return false;  // records held by value are never empty
}

template <class T>
bool IsNull(const T& v) {
  if constexpr (IsSharedPtr<T>::value || IsOptional<T>::value) return !v;
  else if constexpr (kIsJsonValue<T>) return v.is_null();
  else return false;
}

}  // namespace detail

template <class T>
OrderedJson ToJson(const T& v) {
  using namespace detail;
  if constexpr (std::is_same_v<T, std::string>) {
    return OrderedJson(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return OrderedJson(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return OrderedJson(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return OrderedJson(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    return FloatValue(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return OrderedJson(static_cast<double>(v));
  } else if constexpr (kIsJsonValue<T>) {
    return OrderedJson(v);
  } else if constexpr (IsSharedPtr<T>::value || IsOptional<T>::value) {
    if (!v) return OrderedJson(nullptr);
    return ToJson(*v);
  } else if constexpr (IsVector<T>::value) {
    OrderedJson out = OrderedJson::array();
    for (const auto& e : v) out.push_back(ToJson(e));
    return out;
  } else if constexpr (Record<T>) {
    OrderedJson out = OrderedJson::object();
    static constexpr auto fields = T::JsonFields();
    std::apply(
        [&](const auto&... f) {
          auto put = [&](const auto& field) {
            const auto& m = v.*(field.member);
            if (field.omit == Omit::WhenNull && IsNull(m)) return;
            if (field.omit == Omit::WhenEmpty && IsEmpty(m)) return;
            out[std::string(field.key)] = ToJson(m);
          };
          (put(f), ...);
        },
        fields);
    return out;
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

template <class T>
std::string Encode(const T& v) {
  return Dump(ToJson(v));
}

// Reads a parsed value into `into` (see the rules at the top).
template <class T>
Status FromJson(const Json& j, T& into) {
  detail::ReadState st;
  detail::Read(j, into, st);
  return st.Finish();
}
template <class T>
Status FromJson(const OrderedJson& j, T& into) {
  detail::ReadState st;
  detail::Read(j, into, st);
  return st.Finish();
}

// Reads text into an existing value: missing keys keep the field; malformed
// text changes nothing.
template <class T>
Status DecodeInto(std::string_view text, T& into) {
  auto parsed = detail::Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return FromJson(*parsed, into);
}

// Reads text into a fresh value.
template <class T>
Result<T> Decode(std::string_view text) {
  T v{};
  if (auto st = DecodeInto(text, v); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace ormelvik::json
