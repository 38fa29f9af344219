// test-sanitize: thread
#include "core/bridge/bridge_dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ormelvik {
namespace {

using namespace std::chrono_literals;

// A record as the page sends or receives it. JsonFields ties each JSON key to its member, and
// results list the keys in this order. Friend is a pointer so that a record can contain another;
// an empty pointer is written as null.
struct Person {
  std::string Name;
  std::int64_t Age = 0;
  std::shared_ptr<Person> Friend;
  static constexpr auto JsonFields() {
    return std::tuple{json::Key("name", &Person::Name), json::Key("age", &Person::Age),
                      json::Key("friend", &Person::Friend)};
  }
};

// A bound object the way the bindings look: plain methods returning
// Result<T> or Status, counting how often they actually ran.
class Greeter {
 public:
  // Counts the run first, so runs shows whether the dispatcher got as far as the method. last and
  // stored are plain members, which the tests read after Call has returned.
  Result<std::string> Greet(const Person& p) {
    ++runs;
    last = p;
    return "hello " + p.Name + " (" + std::to_string(p.Age) + ")";
  }
  Status Store(std::string key, std::vector<std::string> values, std::int64_t n) {
    ++runs;
    stored = key + "=" + std::to_string(values.size()) + "/" + std::to_string(n);
    return Ok();
  }
  Status Refuse() {
    ++runs;
    return std::unexpected(Error::Wrap("saving the configuration", Error("disk full")));
  }
  // An empty pointer and an empty optional are successes that turn into null, while an empty
  // vector stays a list and turns into [].
  Result<std::shared_ptr<Person>> Nobody() { return std::shared_ptr<Person>(); }
  Result<std::optional<std::vector<Person>>> NoList() { return std::nullopt; }
  Result<std::vector<Person>> EmptyList() { return std::vector<Person>{}; }
  Result<Person> Risky() const { return Person{"<b>&co</b>", 3, nullptr}; }
  // Leaves by exception: the dispatcher has to catch it and answer with an error that starts with
  // the path, "pkg.Greeter.Throws: boom".
  Result<std::string> Throws() { throw std::runtime_error("boom"); }
  // A value and an error: only the error may reach the page.
  Result<Person> ValueAndError() { return Fail("write failed"); }

  std::atomic<int> runs{0};
  Person last;
  std::string stored;
};

// Adds nothing itself. A pointer such as &Greeter::Greet belongs to the base, so binding it with a
// shared_ptr<Derived> shows that the two types need not match.
class Derived : public Greeter {};

// googletest builds a new fixture for each test, so runs starts at 0 and the bindings are the same
// each time. Tests look at the bound object through g to see what a call did to it.
class BridgeDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.Bind("pkg.Greeter.Greet", g, &Greeter::Greet);
    d.Bind("pkg.Greeter.Store", g, &Greeter::Store);
    d.Bind("pkg.Greeter.Refuse", g, &Greeter::Refuse);
    d.Bind("pkg.Greeter.Nobody", g, &Greeter::Nobody);
    d.Bind("pkg.Greeter.NoList", g, &Greeter::NoList);
    d.Bind("pkg.Greeter.EmptyList", g, &Greeter::EmptyList);
    d.Bind("pkg.Greeter.Risky", g, &Greeter::Risky);
    d.Bind("pkg.Greeter.Throws", g, &Greeter::Throws);
    d.Bind("pkg.Greeter.ValueAndError", g, &Greeter::ValueAndError);
    // Functions are bound without an object and may return a plain value instead of a Result.
    d.BindFunction("model.Config.GetVersion", [] { return std::string("0.4.1"); });
    d.BindFunction("fn.Add", [](std::int64_t a, std::int64_t b) { return a + b; });
  }

  std::shared_ptr<Greeter> g = std::make_shared<Greeter>();
  BridgeDispatcher d;
};

TEST_F(BridgeDispatcherTest, PathsKeepTheirBindingOrderAndUnknownPathsFail) {
  EXPECT_EQ(d.Paths(),
            (std::vector<std::string>{"pkg.Greeter.Greet", "pkg.Greeter.Store", "pkg.Greeter.Refuse",
                                      "pkg.Greeter.Nobody", "pkg.Greeter.NoList", "pkg.Greeter.EmptyList",
                                      "pkg.Greeter.Risky", "pkg.Greeter.Throws",
                                      "pkg.Greeter.ValueAndError", "model.Config.GetVersion", "fn.Add"}));
  for (const char* path : {"pkg.Greeter.greet", "pkg.Greeter", "", "pkg.Greeter.Greet.x"}) {
    auto r = d.Call(path, "[{}]");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().Text(), std::string("no bound method ") + path);
  }
  EXPECT_EQ(g->runs, 0);
}

TEST_F(BridgeDispatcherTest, WrongArgumentCountFailsBeforeTheMethodRuns) {
  struct Case {
    const char* path;
    const char* args;
    const char* error;
  };
  // The first five rows are readable lists of the wrong length, and the error says "argument" for
  // 1 but "arguments" for 0 and 3. The last two are an object in place of a list and a list that
  // is cut off, which get the malformed error instead of a count.
  const Case cases[] = {
      {"pkg.Greeter.Greet", "[]", "pkg.Greeter.Greet takes 1 argument, got 0"},
      {"pkg.Greeter.Greet", "[{}, {}]", "pkg.Greeter.Greet takes 1 argument, got 2"},
      {"pkg.Greeter.Store", R"(["k", []])", "pkg.Greeter.Store takes 3 arguments, got 2"},
      {"pkg.Greeter.Refuse", "[null]", "pkg.Greeter.Refuse takes 0 arguments, got 1"},
      {"model.Config.GetVersion", "[1]", "model.Config.GetVersion takes 0 arguments, got 1"},
      {"pkg.Greeter.Greet", "{}", "malformed arguments for pkg.Greeter.Greet"},
      {"pkg.Greeter.Greet", "[{}", "malformed arguments for pkg.Greeter.Greet"},
  };
  for (const auto& c : cases) {
    auto r = d.Call(c.path, c.args);
    ASSERT_FALSE(r) << c.path << " " << c.args;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  EXPECT_EQ(g->runs, 0);
}

TEST_F(BridgeDispatcherTest, ArgumentsAreReadIntoFreshValuesByTheRecordRules) {
  // Keys match without regard to case; unknown keys are ignored.
  auto r = d.Call("pkg.Greeter.Greet", R"([{"NAME":"Ana","age":41,"extra":true,"friend":{"name":"Bo"}}])");
  ASSERT_TRUE(r) << r.error().Text();
  // The result is JSON, so the quotes belong to it. The raw string needs the delimiter x because
  // the text itself holds )" and would end a literal without one.
  EXPECT_EQ(*r, R"x("hello Ana (41)")x");
  ASSERT_TRUE(g->last.Friend);
  EXPECT_EQ(g->last.Friend->Name, "Bo");

  // Every call starts from an empty record: nothing of the previous call
  // leaks into keys this call leaves out.
  r = d.Call("pkg.Greeter.Greet", R"([{"name":"Cy"}])");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"x("hello Cy (0)")x");
  EXPECT_FALSE(g->last.Friend);

  // Lists, texts and integers; null reads as an empty value.
  ASSERT_TRUE(d.Call("pkg.Greeter.Store", R"(["files", ["a","b","c"], 7])"));
  EXPECT_EQ(g->stored, "files=3/7");
  // One null per parameter type: the key becomes "", the list has 0 entries and the number is 0,
  // which Store writes as "=0/0".
  ASSERT_TRUE(d.Call("pkg.Greeter.Store", R"([null, null, null])"));
  EXPECT_EQ(g->stored, "=0/0");
  EXPECT_EQ(d.Call("fn.Add", "[40, 2]").value(), "42");
}

TEST_F(BridgeDispatcherTest, UnreadableArgumentFailsNamingItsPositionAndTheMethodDoesNotRun) {
  struct Case {
    const char* path;
    const char* args;
    const char* prefix;
  };
  // Positions count from 1. A bad entry inside a list is charged to the list's own argument, and
  // 1.5 is refused for an integer instead of being cut to 1.
  const Case cases[] = {
      {"pkg.Greeter.Greet", R"(["Ana"])", "argument 1 of pkg.Greeter.Greet: "},
      {"pkg.Greeter.Greet", R"([{"age":"old"}])", "argument 1 of pkg.Greeter.Greet: "},
      {"pkg.Greeter.Store", R"(["k", "notalist", 1])", "argument 2 of pkg.Greeter.Store: "},
      {"pkg.Greeter.Store", R"(["k", [1], 1])", "argument 2 of pkg.Greeter.Store: "},
      {"pkg.Greeter.Store", R"(["k", [], 1.5])", "argument 3 of pkg.Greeter.Store: "},
  };
  for (const auto& c : cases) {
    auto r = d.Call(c.path, c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_TRUE(r.error().Text().starts_with(c.prefix)) << r.error().Text();
    EXPECT_GT(r.error().Text().size(), std::string(c.prefix).size()) << "no reason given";
  }
  // In the Store rows the first argument is fine, so this also shows that a method is not started
  // until its last argument has been read.
  EXPECT_EQ(g->runs, 0);
}

TEST_F(BridgeDispatcherTest, FirstResultBecomesJsonAndErrorsCarryTheirTextOnly) {
  struct Case {
    const char* path;
    bool ok;
    const char* text;  // the JSON on success, the error's text on failure
  };
  const Case cases[] = {
      {"pkg.Greeter.Nobody", true, "null"},
      {"pkg.Greeter.NoList", true, "null"},
      {"pkg.Greeter.EmptyList", true, "[]"},
      {"pkg.Greeter.Risky", true,
       R"({"name":"\u003cb\u003e\u0026co\u003c/b\u003e","age":3,"friend":null})"},
      {"pkg.Greeter.Refuse", false, "saving the configuration: disk full"},
      {"pkg.Greeter.ValueAndError", false, "write failed"},
      {"pkg.Greeter.Throws", false, "pkg.Greeter.Throws: boom"},
      {"model.Config.GetVersion", true, R"("0.4.1")"},
  };
  for (const auto& c : cases) {
    auto r = d.Call(c.path, "[]");
    ASSERT_EQ(r.has_value(), c.ok) << c.path;
    // The check above settles which branch holds something: the value is read only on success and
    // the error only on failure.
    EXPECT_EQ(c.ok ? *r : r.error().Text(), c.text) << c.path;
  }
  // A Status carries no value, so its success is reported as null. Store is called apart from the
  // table because it needs three arguments and the loop passes none.
  auto stored = d.Call("pkg.Greeter.Store", R"(["k", [], 0])");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "null");
}

TEST(BridgeDispatcherBinding, MethodsOfABaseAndConstMethodsBindToTheSharedObject) {
  BridgeDispatcher d;
  auto obj = std::make_shared<Derived>();
  d.Bind("pkg.Derived.Greet", obj, &Greeter::Greet);
  d.Bind("pkg.Derived.Risky", obj, &Greeter::Risky);
  ASSERT_TRUE(d.Call("pkg.Derived.Greet", R"([{"name":"Di"}])"));
  EXPECT_EQ(obj->last.Name, "Di");
  EXPECT_TRUE(d.Call("pkg.Derived.Risky", "[]"));
  int voids = 0;
  d.BindFunction("fn.Void", [&voids](std::string s) { voids += static_cast<int>(s.size()); });
  EXPECT_EQ(d.Call("fn.Void", R"(["abc"])").value(), "null");
  EXPECT_EQ(voids, 3);
}

// A method that takes the call's order as its first parameter gets the
// order the call was given; the page passes only the other arguments, and
// they keep their numbers in errors.
TEST(BridgeDispatcherBinding, TheCallsOrderReachesAMethodThatAsksForIt) {
  struct Ordered {
    Result<std::string> Named(CallOrder order, std::string name) {
      return name + "@" + std::to_string(order.seq);
    }
    Result<std::int64_t> Alone(CallOrder order) { return static_cast<std::int64_t>(order.seq); }
  };
  BridgeDispatcher d;
  auto obj = std::make_shared<Ordered>();
  d.Bind("pkg.Ordered.Named", obj, &Ordered::Named);
  d.Bind("pkg.Ordered.Alone", obj, &Ordered::Alone);
  // CallParsed takes arguments that are already parsed and an order chosen by the caller, so the
  // result can be compared exactly: "a" with order 7 gives "a@7".
  EXPECT_EQ(d.CallParsed("pkg.Ordered.Named", nlohmann::json::parse(R"(["a"])"), CallOrder{7}).value(),
            R"("a@7")");
  EXPECT_EQ(d.CallParsed("pkg.Ordered.Alone", nlohmann::json::array(), CallOrder{9}).value(), "9");

  // The order is not counted: Named has two parameters but takes 1 argument from the page.
  auto missing = d.Call("pkg.Ordered.Named", "[]");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "pkg.Ordered.Named takes 1 argument, got 0");
  auto unreadable = d.Call("pkg.Ordered.Named", "[[1]]");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().Text().starts_with("argument 1 of pkg.Ordered.Named: "))
      << unreadable.error().Text();

  // Without a given order a call takes its place when it is made.
  auto first = d.Call("pkg.Ordered.Alone", "[]");
  auto second = d.Call("pkg.Ordered.Alone", "[]");
  ASSERT_TRUE(first && second);
  // The results are decimal texts, so they are turned into numbers first; as text, "10" would sort
  // before "9".
  EXPECT_LT(std::stoull(*first), std::stoull(*second));
}

// Two calls of the same method, each waiting for the other to have started:
// this only finishes when the dispatcher runs them side by side.
TEST(BridgeDispatcherConcurrency, CallsOverlapWithoutALockAroundTheMethod) {
  BridgeDispatcher d;
  std::latch both(2);
  // Each call counts down once and then polls, so the latch opens only when both are inside the
  // function. 500 sleeps of 10 ms limit the wait to about 5 seconds.
  d.BindFunction("fn.Meet", [&both](std::int64_t id) -> Result<std::int64_t> {
    both.count_down();
    // Bounded, so a serialising dispatcher fails the test instead of hanging.
    for (int i = 0; i < 500 && !both.try_wait(); ++i) std::this_thread::sleep_for(10ms);
    if (!both.try_wait()) return Fail("calls did not overlap");
    return id;
  });
  // launch::async gives each call its own thread. Deferred tasks would run one after the other
  // inside get(), and the calls could never meet.
  auto a = std::async(std::launch::async, [&] { return d.Call("fn.Meet", "[1]"); });
  auto b = std::async(std::launch::async, [&] { return d.Call("fn.Meet", "[2]"); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error().Text();
  ASSERT_TRUE(rb) << rb.error().Text();
  EXPECT_EQ(*ra, "1");
  EXPECT_EQ(*rb, "2");
}

TEST(BridgeDispatcherConcurrency, GateHoldsMethodsButNotArgumentErrors) {
  BridgeDispatcher d;
  std::atomic<int> ran{0};
  d.BindFunction("fn.Run", [&ran](std::string) { ++ran; });
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  d.BindFunction("fn.Ask", [] { return std::string("asked"); });
  d.SetGate([opened] { opened.wait(); }, {"fn.Ask"});

  auto held = std::async(std::launch::async, [&] { return d.Call("fn.Run", R"(["x"])"); });
  // A call that fails before its method would run answers at once.
  auto bad = d.Call("fn.Run", "[]");
  EXPECT_FALSE(bad);
  // So does one the gate lets pass.
  auto asked = std::async(std::launch::async, [&] { return d.Call("fn.Ask", "[]"); });
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(asked.get().value_or(""), "\"asked\"");
  EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(ran, 0);

  open.set_value();
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(held.get());
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace ormelvik
