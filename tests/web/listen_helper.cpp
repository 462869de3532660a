// A stand-in application for the relaunch test: started as
// "{bundle}/Contents/MacOS/{name} --remote-debugging-port=N", it listens on 127.0.0.1:N
// for a few seconds, accepting and closing connections, then exits.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
    constexpr std::string_view flag = "--remote-debugging-port=";
    if (argc != 2 || std::string_view(argv[1]).substr(0, flag.size()) != flag) return 2;
    int port = std::atoi(argv[1] + flag.size());
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) return 1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            int c = ::accept(fd, nullptr, nullptr);
            if (c >= 0) ::close(c);
        }
    }
    return 0;
}
