// A fault-injection seam for tests of crash safety: every write system call
// of the engine's files (data, index, BLOB, lock and journal files) passes
// BeforeWriteCall first. A test arms a countdown; the process kills itself
// with SIGKILL just before the write that brings the countdown to zero, so
// the files are left exactly as a process killed at that point leaves them.
// Unarmed, the seam costs one relaxed atomic load per write.
#pragma once

#include <cstdint>

namespace cairn {

// Arms the seam: the process dies just before its nth write call from now
// (n >= 1). 0 disarms it.
void ArmWriteFault(std::int64_t n);
// Write calls made since the last ArmWriteFault (also when unarmed).
std::int64_t WriteCallsSinceArmed();
// Called just before each write system call (write, pwrite, pwritev,
// ftruncate, unlink of a journal).
void BeforeWriteCall();

}  // namespace cairn
