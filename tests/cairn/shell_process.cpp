/*
 * Starts the command under test as a child process and hands back its output and exit status.
 * RunShell does a whole run in one call: it forks, exchanges data over three pipes in a poll loop,
 * then reaps the child. TShellTerminal keeps a child alive between calls on a pseudo-terminal;
 * what ReadUntil and Wait read collects in one buffer, and a mark separates text already matched
 * from the rest. Both turn the wait status into a number through ExitStatusOf, and a failed exec
 * shows up as status 127.
 */
#include "shell_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace cairn::testing {

namespace {

// The pointers borrow from `args`, which must outlive the result. execv needs the closing null.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(CAIRN_SHELL_PATH));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reaps the child, retrying when a signal interrupts the wait. Death by a signal gives -1, as does
// a failed wait.
int ExitStatusOf(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TShellRun RunShell(const std::vector<std::string>& args, const std::string& input,
                   const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  std::vector<char*> argv = Argv(args);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A copy of in[1] left open in the child would keep its own standard input from ever reaching
    // end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    _exit(127);
  }
  // While the parent held a write end of the output pipes, its reads would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child may exit before reading all its input; the write then fails with EPIPE instead of
  // killing the test process. The setting is process-wide and outlasts this call.
  signal(SIGPIPE, SIG_IGN);
  TShellRun run;
  std::size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    // poll skips negative descriptors and clears their revents, so the three slots keep fixed
    // indexes as streams close.
    fds[n++] = {outOpen ? out[0] : -1, POLLIN, 0};
    fds[n++] = {errOpen ? err[0] : -1, POLLIN, 0};
    fds[n++] = {inFd, POLLOUT, 0};
    if (poll(fds, n, 60000) <= 0) break;
    char buf[4096];
    // Any event leads to a read, since a hangup can arrive without POLLIN; the read then returns 0
    // and ends the stream.
    if (fds[0].revents) {
      const ssize_t r = read(out[0], buf, sizeof buf);
      if (r <= 0)
        outOpen = false;
      else
        run.Out.append(buf, static_cast<std::size_t>(r));
    }
    if (fds[1].revents) {
      const ssize_t r = read(err[0], buf, sizeof buf);
      if (r <= 0)
        errOpen = false;
      else
        run.Err.append(buf, static_cast<std::size_t>(r));
    }
    if (inFd >= 0 && fds[2].revents) {
      const ssize_t w = write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // Closing after the last byte gives the child its end of input. A failed write drops the
      // remainder.
      if (w <= 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  run.Status = ExitStatusOf(pid);
  return run;
}

TShellTerminal::TShellTerminal(const std::vector<std::string>& args, const std::string& home) {
  std::vector<char*> argv = Argv(args);
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 200;
  const pid_t pid = forkpty(&fd_, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    setenv("HOME", home.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
}

// pid_ is still positive only if Wait has not reaped the child.
TShellTerminal::~TShellTerminal() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    ExitStatusOf(pid_);
  }
  if (fd_ >= 0) close(fd_);
}

void TShellTerminal::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd_, bytes.data() + done, bytes.size() - done);
    if (w <= 0) throw std::runtime_error("write to the terminal failed");
    done += static_cast<std::size_t>(w);
  }
}

std::string TShellTerminal::ReadUntil(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // Searching again from the mark finds text split across two reads. With mark_ 0 and seen_
    // "ok\r\ncairn> x", looking for "cairn> " matches at 4, returns 11 bytes and leaves "x" for
    // the next call. Echoed input can match too.
    const std::size_t at = seen_.find(text, mark_);
    if (at != std::string::npos) {
      std::string got = seen_.substr(mark_, at + text.size() - mark_);
      mark_ = at + text.size();
      return got;
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("'" + text +
                               "' did not appear; the terminal showed: " + seen_.substr(mark_));
    pollfd p{fd_, POLLIN, 0};
    // The short timeout lets the deadline be checked while the terminal is silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t r = read(fd_, buf, sizeof buf);
    if (r <= 0)
      throw std::runtime_error("the terminal closed before '" + text +
                               "'; it showed: " + seen_.substr(mark_));
    seen_.append(buf, static_cast<std::size_t>(r));
  }
}

int TShellTerminal::Wait() {
  // Drain the terminal so the process is not blocked writing to it.
  char buf[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // Five seconds of silence end the draining, as does a closed terminal.
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t r = read(fd_, buf, sizeof buf);
    if (r <= 0) break;
    seen_.append(buf, static_cast<std::size_t>(r));
  }
  // A shell that does not end is a failure of the test, not a hang of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, which falls through to the deadline check and the
    // sleep.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      ExitStatusOf(pid_);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Once reaped, the pid may be reused, so the destructor must not signal it.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TShellTerminal::Echoes() const {
  termios mode{};
  if (tcgetattr(fd_, &mode) != 0) throw std::runtime_error("tcgetattr on the terminal failed");
  return (mode.c_lflag & ECHO) != 0;
}

void TShellTerminal::WaitForLineEditing() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    termios mode{};
    // A failed tcgetattr counts as not ready yet and is retried until the deadline, whereas Echoes
    // throws.
    if (tcgetattr(fd_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) return;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the shell's line editor did not take the terminal");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace cairn::testing
