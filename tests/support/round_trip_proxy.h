// A counting proxy between X clients and the server on $DISPLAY: it relays
// both byte streams unchanged and counts round trips, the times a client
// waited for the server. A round trip is counted at the first reply (or the
// connection set-up answer) after the client last sent something; replies
// to requests sent together, like the two of XInternAtoms, count once.
// Events do not count: a client does not wait for them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

class RoundTripProxy {
public:
    RoundTripProxy() {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return;
        // A display number of our own: an abstract socket name, which Xlib
        // tries first, so nothing is left in the file system.
        for (int number = 4000 + static_cast<int>(getpid() % 1000); number < 6000; ++number) {
            if (bind_abstract(listener_, number)) {
                // Built in place: g++ 12 at -O3 warns of an overlapping copy
                // (-Wrestrict) in ":" + std::to_string(number), which cannot
                // happen.
                std::string name(1, ':');
                name += std::to_string(number);
                display_name_ = std::move(name);
                break;
            }
        }
        if (display_name_.empty() || listen(listener_, 4) != 0) {
            display_name_.clear();
            return;
        }
        accepter_ = std::thread([this] { accept_clients(); });
    }
    ~RoundTripProxy() {
        stopping_ = true;
        if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
        if (accepter_.joinable()) accepter_.join();
        for (std::thread& relay : relays_) relay.join();
        if (listener_ >= 0) close(listener_);
    }
    RoundTripProxy(const RoundTripProxy&) = delete;
    RoundTripProxy& operator=(const RoundTripProxy&) = delete;

    // The display name clients open to go through the proxy; empty when it
    // could not start.
    const std::string& display_name() const { return display_name_; }

    // Round trips counted so far, over all connections.
    long round_trips() const { return round_trips_.load(); }

    // Milliseconds since any client last sent something.
    long long quiet_ms() const {
        return now_ms() - last_client_send_ms_.load();
    }

private:
    static long long now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static bool bind_abstract(int fd, int number) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        return bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }

    // The server of $DISPLAY (":N" or ":N.S"), abstract socket first.
    static int connect_server() {
        const char* display = std::getenv("DISPLAY");
        if (!display || display[0] != ':') return -1;
        const std::string number = std::to_string(std::atoi(display + 1));
        const std::string name = "/tmp/.X11-unix/X" + number;
        for (const bool abstract : {true, false}) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return -1;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                       (abstract ? 1 : 0) + name.size() +
                                                       (abstract ? 0 : 1));
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
            close(fd);
        }
        return -1;
    }

    void accept_clients() {
        while (!stopping_) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const int server = connect_server();
            if (server < 0) {
                close(client);
                continue;
            }
            relays_.emplace_back([this, client, server] { relay(client, server); });
        }
    }

    // Where the server's stream stands: which message is being read and how
    // much of it is still to come.
    struct ServerStream {
        bool set_up = false;           // the connection set-up answer is through
        bool msb = false;              // the client asked for big-endian
        std::uint8_t header[32] = {};  // the fixed part being read
        std::size_t have = 0;
        std::size_t skip = 0;          // bytes of the current message's tail
    };

    static std::uint32_t number_at(const ServerStream& s, std::size_t at, std::size_t bytes) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::uint32_t b = s.header[at + (s.msb ? i : bytes - 1 - i)];
            v = v << 8 | b;
        }
        return v;
    }

    // Reads the server's bytes message by message; true when a reply (or
    // the set-up answer) was among them.
    static bool replies_in(ServerStream& s, const std::uint8_t* data, std::size_t n) {
        bool replied = false;
        while (n > 0) {
            if (s.skip > 0) {
                const std::size_t k = std::min(s.skip, n);
                s.skip -= k;
                data += k;
                n -= k;
                continue;
            }
            const std::size_t want = s.set_up ? 32 : 8;
            const std::size_t k = std::min(want - s.have, n);
            std::memcpy(s.header + s.have, data, k);
            s.have += k;
            data += k;
            n -= k;
            if (s.have < want) break;
            s.have = 0;
            if (!s.set_up) {
                s.set_up = true;
                s.skip = 4 * std::size_t{number_at(s, 6, 2)};
                replied = true;
            } else if (s.header[0] == 1) {  // a reply
                s.skip = 4 * std::size_t{number_at(s, 4, 4)};
                replied = true;
            } else if ((s.header[0] & 0x7F) == 35) {  // a GenericEvent
                s.skip = 4 * std::size_t{number_at(s, 4, 4)};
            }
        }
        return replied;
    }

    static bool forward(int to, const std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            const ssize_t sent = send(to, data, n, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            n -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    void relay(int client, int server) {
        ServerStream stream;
        bool first_client_bytes = true;
        bool counted = false;  // this wait has been counted already
        std::vector<std::uint8_t> buffer(1 << 16);
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!stopping_) {
            if (poll(fds, 2, 100) < 0) break;
            bool done = false;
            for (int side = 0; side < 2 && !done; ++side) {
                if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = recv(fds[side].fd, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    done = true;
                    break;
                }
                const auto n = static_cast<std::size_t>(got);
                if (side == 0) {
                    if (first_client_bytes) stream.msb = buffer[0] == 'B';
                    first_client_bytes = false;
                    counted = false;
                    last_client_send_ms_ = now_ms();
                    done = !forward(server, buffer.data(), n);
                } else {
                    // Counted before the bytes go on, so a client that has
                    // its reply finds the count up to date.
                    if (replies_in(stream, buffer.data(), n) && !counted) {
                        counted = true;
                        ++round_trips_;
                    }
                    done = !forward(client, buffer.data(), n);
                }
            }
            if (done) break;
        }
        close(client);
        close(server);
    }

    int listener_ = -1;
    std::string display_name_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> round_trips_{0};
    std::atomic<long long> last_client_send_ms_{now_ms()};
    std::thread accepter_;
    std::vector<std::thread> relays_;
};
