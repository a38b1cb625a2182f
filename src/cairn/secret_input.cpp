#include "cairn/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace cairn::shell {

namespace {

// The terminal's settings, put back when it goes. Echo goes off with
// TCSAFLUSH, so that nothing typed before the prompt is taken as the secret;
// the settings come back with TCSADRAIN, so that what is typed after the
// secret's line is kept for the next read.
class TEchoOff {
 public:
  explicit TEchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ICANON;
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~TEchoOff() {
    if (active_) tcsetattr(fd_, TCSADRAIN, &saved_);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;
  bool Active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> ReadSecretLine(int fd, const std::string& prompt) {
  if (!isatty(fd)) return std::nullopt;
  std::string line;
  bool ended = false;
  {
    // Echo is off before the prompt shows: a secret typed the moment the
    // prompt appears is neither shown nor thrown away with the type-ahead.
    TEchoOff quiet(fd);
    if (!quiet.Active()) return std::nullopt;
    WriteAll(fd, prompt);
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (c == '\n' || c == '\r') {
        ended = true;
        break;
      }
      line += c;
    }
  }
  WriteAll(fd, "\n");
  if (!ended && line.empty()) return std::nullopt;
  return line;
}

std::vector<std::string> ReadPasswordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the password file '" + path + "'");
  std::vector<std::string> passwords;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) passwords.push_back(line);
    Wipe(line);
  }
  if (in.bad()) throw std::runtime_error("cannot read the password file '" + path + "'");
  return passwords;
}

void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace cairn::shell
