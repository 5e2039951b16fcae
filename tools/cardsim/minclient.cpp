// The smallest client that does what apnora does to the card: open the tty, prepare the
// card, read both settings, write both, restart it, each time waiting for the final
// result in a blocking poll. The benchmark's yardstick.
//
//   cardsim_minclient NODE APN USER PASSWORD AUTH
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool Final(const std::string& answer) {
  return answer.find("\r\nOK\r\n") != std::string::npos ||
         answer.find("ERROR") != std::string::npos;
}

bool Exchange(int fd, const std::string& command, std::string* answer) {
  std::string line = command + "\r\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  answer->clear();
  char buf[4096];
  while (!Final(*answer)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) return false;
    answer->append(buf, static_cast<std::size_t>(n));
  }
  return answer->find("\r\nOK\r\n") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: cardsim_minclient NODE APN USER PASSWORD AUTH\n", stderr);
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 1;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B115200);
  tcsetattr(fd, TCSANOW, &tio);
  std::string apn = argv[2], user = argv[3], password = argv[4], auth = argv[5];
  const std::string commands[] = {
      "ate0",
      "at+creg=0",
      "AT+CGDCONT?",
      "AT^AUTHDATA?",
      "AT+CGDCONT=16,\"IP\",\"" + apn + "\",\"0.0.0.0\",0,0",
      "AT^AUTHDATA=16," + auth + ",\"\",\"" + password + "\",\"" + user + "\"",
      "AT^RESET",
  };
  std::string answer;
  for (const auto& c : commands) {
    if (!Exchange(fd, c, &answer)) {
      std::fprintf(stderr, "minclient: %s failed\n", c.c_str());
      close(fd);
      return 1;
    }
  }
  close(fd);
  return 0;
}
