/*
 * Runs each task on its own thread, which sets a shared flag as its last step. Spawn uses the
 * flags to pick out ended threads, while Join waits for all of them.
 */
#include "core/thread_group.hpp"

#include <utility>

namespace ormelvik {

void ThreadGroup::Spawn(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<Member> finished;
  std::lock_guard lk(mu_);
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->done->load()) {
      // The iterator moves on before splice takes its node into the other list.
      finished.splice(finished.end(), members_, it++);
    } else {
      ++it;
    }
  }
  members_.push_back(Member{std::thread([task = std::move(task), done] {
                              task();
                              done->store(true);
                            }),
                            done});
  for (auto& m : finished) m.thread.join();
}

void ThreadGroup::Join() {
  // Again while tasks started more tasks meanwhile.
  for (;;) {
    // Swapped out so that the joins run without the lock, which a task calling Spawn needs.
    std::list<Member> members;
    {
      std::lock_guard lk(mu_);
      members.swap(members_);
    }
    if (members.empty()) return;
    for (auto& m : members) m.thread.join();
  }
}

}  // namespace ormelvik
