// Runs one side of a benchmark in a child process of its own, so that the
// peak resident memory printed for it is that side's alone and neither side
// warms the other's caches. The side fills a trivially copyable result,
// which comes back through a pipe; the child's peak memory goes into its
// MaxRssKb and, where the result has one, its CPU time (user + system) into
// CpuSeconds. A side that fails ends the benchmark with a message.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <type_traits>

namespace bench {

template <typename TResult, typename F>
TResult InChild(F&& work) {
  static_assert(std::is_trivially_copyable_v<TResult>);
  int fds[2];
  if (::pipe(fds) != 0) std::exit(3);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    TResult r;
    try {
      work(r);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      ::_exit(4);
    }
    if (::write(fds[1], &r, sizeof r) != ssize_t(sizeof r)) ::_exit(5);
    ::_exit(0);
  }
  ::close(fds[1]);
  TResult r;
  const bool got = ::read(fds[0], &r, sizeof r) == ssize_t(sizeof r);
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a benchmark child failed\n");
    std::exit(6);
  }
  r.MaxRssKb = usage.ru_maxrss;
  if constexpr (requires { r.CpuSeconds; })
    r.CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return r;
}

}  // namespace bench
