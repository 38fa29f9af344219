#pragma once
// The place of a page call in the order in which the page made its calls.
//
// The window shell receives the page's calls on its main thread in the
// order the page sent them and numbers them there; the calls then run on
// the threads of a CallPool, side by side, so the order in which the methods happen to run
// says nothing about which call came first. A bound method that needs to
// know (a cancel and the operation it ends) takes a CallOrder as its first
// parameter; the page does not pass it, the dispatcher fills it in.
#include <compare>
#include <cstdint>

namespace ormelvik {

struct CallOrder {
  std::uint64_t seq = 0;

  // The next place in the one order of the process's page calls.
  static CallOrder Next();

  friend auto operator<=>(const CallOrder&, const CallOrder&) = default;
};

}  // namespace ormelvik
