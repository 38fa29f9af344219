#include "core/bridge/call_order.hpp"

#include <atomic>

namespace ormelvik {

CallOrder CallOrder::Next() {
  static std::atomic<std::uint64_t> last{0};
  return CallOrder{last.fetch_add(1, std::memory_order_relaxed) + 1};
}

}  // namespace ormelvik
