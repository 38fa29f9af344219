#include "core/bridge/ordered_cancel.hpp"

#include <vector>

namespace ormelvik {

OrderedCancel::Registration OrderedCancel::Begin(CallOrder order, CancelFunc cancel) {
  {
    std::lock_guard lk(mu_);
    everBegun_ = true;
    if (!(order < cancelledBefore_)) {
      running_.insert_or_assign(order, std::move(cancel));
      return Registration(this, order);
    }
  }
  cancel();
  return Registration();
}

Status OrderedCancel::Cancel(CallOrder order) {
  std::vector<CancelFunc> reached;
  bool begun;
  {
    std::lock_guard lk(mu_);
    if (cancelledBefore_ < order) cancelledBefore_ = order;
    begun = everBegun_;
    for (auto it = running_.begin(); it != running_.end() && it->first < order; ++it)
      reached.push_back(it->second);
  }
  for (auto& cancel : reached) cancel();
  if (!begun) return Fail(kNoContextToCancel);
  return Ok();
}

void OrderedCancel::End(CallOrder order) {
  std::lock_guard lk(mu_);
  running_.erase(order);
}

}  // namespace ormelvik
