#pragma once
// The table of methods that the page may call, by dotted path
// ("controller.AuthBindings.Login"). A call names a path and carries its
// arguments as a JSON array; the dispatcher checks the count, reads each
// argument into a fresh value of the parameter's type with the records'
// reading rules, runs the method, and gives back either the JSON text of the
// method's first result or the error whose text rejects the page's promise.
//
// Call runs the method on the calling thread and takes no lock around it:
// the window shell runs every call on a thread of its CallPool, so calls
// overlap freely and a method that blocks holds up only its own caller. A method
// whose first parameter is a CallOrder gets the call's place in the order
// the page made its calls (the page passes no argument for it).
#include <algorithm>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bridge/call_order.hpp"
#include "core/error.hpp"
#include "core/json_mapping.hpp"
#include "core/try.hpp"

namespace ormelvik {

namespace bridge_detail {

template <class T>
struct ResultOf : std::false_type {};
template <class T>
struct ResultOf<std::expected<T, Error>> : std::true_type {
  using Value = T;
};

// Turns what a method returned into the call's outcome: the first result in
// the records' one JSON form (null for an empty shared record, an absent list
// or no value), or the error alone.
template <class R>
Result<std::string> Outcome(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (ResultOf<T>::value) {
    ORMELVIK_TRY(std::forward<R>(r));
    if constexpr (std::is_void_v<typename ResultOf<T>::Value>) {
      return std::string("null");
    } else {
      return json::Encode(*r);
    }
  } else {
    return json::Encode(r);
  }
}

// Whether a method's first parameter takes the call's order.
template <class... P>
struct TakesOrder : std::false_type {};
template <class First, class... Rest>
struct TakesOrder<First, Rest...> : std::is_same<std::remove_cvref_t<First>, CallOrder> {};

template <class... P>
constexpr bool OrderOnlyFirst() {
  constexpr std::size_t n = (std::size_t{std::is_same_v<std::remove_cvref_t<P>, CallOrder>} + ... + 0);
  return n == 0 || (n == 1 && TakesOrder<P...>::value);
}

}  // namespace bridge_detail

class BridgeDispatcher {
 public:
  BridgeDispatcher() = default;
  // Bound methods refer to their dispatcher: it stays where it was made.
  BridgeDispatcher(const BridgeDispatcher&) = delete;
  BridgeDispatcher& operator=(const BridgeDispatcher&) = delete;

  // Reads the call's arguments (a JSON array), runs the method, and gives the
  // JSON text of its first result or its error.
  using Method = std::function<Result<std::string>(const nlohmann::json& args, CallOrder order)>;

  // A member function of a shared object; the object lives as long as the
  // dispatcher. Parameters are taken by value, const reference or rvalue
  // reference; each is read afresh for every call.
  template <class Obj, class C, class R, class... P>
    requires std::derived_from<Obj, C>
  void Bind(std::string path, std::shared_ptr<Obj> obj, R (C::*method)(P...)) {
    auto m = Wrap<P...>(path, [obj, method](auto&&... a) -> decltype(auto) {
      return ((*obj).*method)(std::forward<decltype(a)>(a)...);
    });
    Add(std::move(path), std::move(m));
  }
  template <class Obj, class C, class R, class... P>
    requires std::derived_from<Obj, C>
  void Bind(std::string path, std::shared_ptr<Obj> obj, R (C::*method)(P...) const) {
    auto m = Wrap<P...>(path, [obj, method](auto&&... a) -> decltype(auto) {
      return ((*obj).*method)(std::forward<decltype(a)>(a)...);
    });
    Add(std::move(path), std::move(m));
  }
  // A plain function or lambda.
  template <class F>
  void BindFunction(std::string path, F fn) {
    BindStd(std::move(path), std::function{std::move(fn)});
  }

  // Runs on the caller's thread before every method but those of `passing`
  // (after its arguments are read). The program uses it to hold page calls
  // until start-up has restored the saved state; what the page asks about
  // that restore itself must pass.
  void SetGate(std::function<void()> wait, std::vector<std::string> passing = {}) {
    std::lock_guard lk(mu_);
    gate_ = std::move(wait);
    passing_ = std::move(passing);
  }

  // `args` is the JSON text of the argument array. The call takes its place
  // in the order of calls now.
  Result<std::string> Call(std::string_view path, std::string_view args) const {
    auto parsed = nlohmann::json::parse(args, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return Fail("malformed arguments for " + std::string(path));
    return CallParsed(path, parsed);
  }
  // `args` is the parsed argument array; `order` the call's place in the
  // order the page made its calls (taken when the call arrived).
  Result<std::string> CallParsed(std::string_view path, const nlohmann::json& args,
                                 CallOrder order = CallOrder::Next()) const {
    std::shared_ptr<const Method> method;
    {
      std::lock_guard lk(mu_);
      auto it = methods_.find(path);
      if (it == methods_.end()) return Fail("no bound method " + std::string(path));
      method = it->second;
    }
    if (!args.is_array()) return Fail("malformed arguments for " + std::string(path));
    // A method must not take the process down from a pool's thread: an
    // exception that escapes it becomes the call's error.
    try {
      return (*method)(args, order);
    } catch (const std::exception& e) {
      return Fail(std::string(path) + ": " + e.what());
    } catch (...) {
      return Fail(std::string(path) + ": unknown failure");
    }
  }

  // The bound paths in the order they were bound.
  std::vector<std::string> Paths() const {
    std::lock_guard lk(mu_);
    return order_;
  }

 private:
  template <class R, class... P>
  void BindStd(std::string path, std::function<R(P...)> fn) {
    auto m = Wrap<P...>(path, [fn = std::move(fn)](auto&&... a) -> decltype(auto) {
      return fn(std::forward<decltype(a)>(a)...);
    });
    Add(std::move(path), std::move(m));
  }

  template <class... P, class Invoke>
  Method Wrap(const std::string& path, Invoke invoke) {
    static_assert(((!std::is_lvalue_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>) && ...),
                  "a bound method cannot take a non-const reference");
    static_assert(bridge_detail::OrderOnlyFirst<P...>(),
                  "a bound method takes the call's order as its first parameter only");
    return [this, path, invoke = std::move(invoke)](const nlohmann::json& args,
                                                    CallOrder order) -> Result<std::string> {
      constexpr std::size_t kSkip = bridge_detail::TakesOrder<P...>::value ? 1 : 0;
      constexpr std::size_t kCount = sizeof...(P) - kSkip;
      if (args.size() != kCount)
        return Fail(path + " takes " + std::to_string(kCount) + " argument" + (kCount == 1 ? "" : "s") +
                    ", got " + std::to_string(args.size()));
      std::tuple<std::remove_cvref_t<P>...> values;
      if constexpr (kSkip == 1) std::get<0>(values) = order;
      std::optional<Error> bad;
      ReadAll<kSkip>(path, args, values, bad, std::index_sequence_for<P...>{});
      if (bad) return std::unexpected(std::move(*bad));
      if (auto gate = GateFor(path)) gate();
      return std::apply(
          [&](auto&... v) -> Result<std::string> {
            if constexpr (std::is_void_v<decltype(invoke(std::move(v)...))>) {
              invoke(std::move(v)...);
              return std::string("null");
            } else {
              return bridge_detail::Outcome(invoke(std::move(v)...));
            }
          },
          values);
    };
  }

  // Reads the JSON arguments into the values after the first `kSkip`.
  template <std::size_t kSkip, class Tuple, std::size_t... I>
  static void ReadAll(const std::string& path, const nlohmann::json& args, Tuple& values,
                      std::optional<Error>& bad, std::index_sequence<I...>) {
    [[maybe_unused]] auto read = [&](std::size_t i, auto& into) {
      if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(into)>, CallOrder>) {
        if (bad) return;
        Status st = json::FromJson(args[i - kSkip], into);
        if (!st) bad = Error::Wrap("argument " + std::to_string(i - kSkip + 1) + " of " + path, st.error());
      }
    };
    (read(I, std::get<I>(values)), ...);
  }

  std::function<void()> GateFor(const std::string& path) const {
    std::lock_guard lk(mu_);
    if (std::find(passing_.begin(), passing_.end(), path) != passing_.end()) return nullptr;
    return gate_;
  }

  void Add(std::string path, Method m) {
    std::lock_guard lk(mu_);
    if (!methods_.contains(path)) order_.push_back(path);
    methods_.insert_or_assign(std::move(path), std::make_shared<const Method>(std::move(m)));
  }

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Method>, std::less<>> methods_;
  std::vector<std::string> order_;
  std::function<void()> gate_;
  std::vector<std::string> passing_;
};

}  // namespace ormelvik
