/*
 * Counts write calls and kills the process when an armed countdown runs out.
 */
#include "db/storage/write_faults.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace cairn {
namespace {

std::atomic<std::int64_t> countdown{0};
std::atomic<std::int64_t> calls{0};

}  // namespace

void ArmWriteFault(std::int64_t n) {
  calls.store(0, std::memory_order_relaxed);
  countdown.store(n < 0 ? 0 : n, std::memory_order_relaxed);
}

std::int64_t WriteCallsSinceArmed() {
  return calls.load(std::memory_order_relaxed);
}

void BeforeWriteCall() {
  calls.fetch_add(1, std::memory_order_relaxed);
  if (countdown.load(std::memory_order_relaxed) <= 0) return;
  // fetch_sub returns the old value, so only the call that takes the countdown from 1 to 0 kills;
  // n = 1 dies at the next call.
  if (countdown.fetch_sub(1, std::memory_order_relaxed) == 1) ::kill(::getpid(), SIGKILL);
}

}  // namespace cairn
