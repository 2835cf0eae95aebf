// The fault-injecting proxy: one thread, poll over the listener and every pair of
// sockets. The client's side is read as protocol messages (an untyped start-up and its
// requests, then a type byte and a length each), so that statements can be counted.
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace dbadm_test {

namespace {

struct Pair {
    int client = -1;
    int server = -1;  // -1 for a connection that is never answered
    std::string from_client;  // bytes not yet read as whole messages
    bool started = false;     // the start-up message went by
    ~Pair()
    {
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }
};

int connect_to(const std::string &host, const std::string &port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0)
        return -1;
    int fd = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    return fd;
}

bool send_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

uint32_t be32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

} // namespace

FaultProxy::FaultProxy(std::string server_host, std::string server_port)
    : server_host_(std::move(server_host)), server_port_(std::move(server_port))
{
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &length) != 0 ||
        pipe(wake_) != 0)
        throw std::runtime_error("the fault proxy cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy()
{
    if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
        // the thread ends with the pipe's close below all the same
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

void FaultProxy::run()
{
    std::vector<std::unique_ptr<Pair>> pairs;
    auto stalled = [&] { return stall_after_ > 0 && statements_ >= stall_after_; };
    for (;;) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto &p : pairs) {
            fds.push_back({p->client, POLLIN, 0});
            fds.push_back({p->server, static_cast<short>(p->server >= 0 ? POLLIN : 0), 0});
        }
        if (poll(fds.data(), fds.size(), 200) < 0)
            continue;
        if (fds[0].revents != 0)
            return;
        for (size_t i = 0; i < pairs.size(); ++i) {
            Pair &p = *pairs[i];
            const pollfd &c = fds[2 + 2 * i];
            const pollfd &s = fds[3 + 2 * i];
            char buf[65536];
            bool closed = false;
            if (c.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(p.client, buf, sizeof buf, 0);
                if (n <= 0) {
                    closed = true;
                } else if (p.server >= 0) {
                    p.from_client.append(buf, static_cast<size_t>(n));
                    // Whole messages only: each is forwarded, or held back once stalled.
                    for (;;) {
                        const size_t header = p.started ? 5 : 4;
                        if (p.from_client.size() < header)
                            break;
                        const uint32_t length = be32(p.from_client.data() + header - 4);
                        const size_t whole = (p.started ? 1 : 0) + length;
                        if (length < 4 || p.from_client.size() < whole)
                            break;
                        if (!p.started) {
                            // SSL and GSS encryption requests come before the start-up.
                            const uint32_t code = length >= 8 ? be32(p.from_client.data() + 4) : 0;
                            p.started = code != 80877103 && code != 80877104;
                        }
                        const char type = header == 5 ? p.from_client[0] : '\0';
                        if (!stalled()) {
                            if (!send_all(p.server, p.from_client.data(), whole))
                                closed = true;
                            if (type == 'Q' || type == 'E')
                                ++statements_;
                        }
                        p.from_client.erase(0, whole);
                    }
                }
            }
            if (!closed && p.server >= 0 && (s.revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = recv(p.server, buf, sizeof buf, 0);
                if (n <= 0)
                    closed = true;
                else if (!stalled() && !send_all(p.client, buf, static_cast<size_t>(n)))
                    closed = true;
            }
            if (closed) {
                pairs.erase(pairs.begin() + static_cast<long>(i));
                fds.erase(fds.begin() + 2 + 2 * static_cast<long>(i), fds.begin() + 4 + 2 * static_cast<long>(i));
                --i;
            }
        }
        // New connections last: the loop above knows only the ones it polled.
        if (fds[1].revents & POLLIN) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client >= 0) {
                ++connections_;
                auto p = std::make_unique<Pair>();
                p->client = client;
                if (!silent_)
                    p->server = connect_to(server_host_, server_port_);
                pairs.push_back(std::move(p));
            }
        }
    }
}

} // namespace dbadm_test
