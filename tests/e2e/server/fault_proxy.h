// A fault-injecting proxy between dbadm and the test server: it forwards the database
// protocol both ways, counting connections and statements, until told to fail as a
// server that stops answering does.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace dbadm_test {

class FaultProxy {
public:
    // Listens on 127.0.0.1 (a free port) and forwards to the server's host and port.
    FaultProxy(std::string server_host, std::string server_port);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    std::string port() const { return std::to_string(port_); }
    // After the n-th statement clients send (simple queries and executions, counted
    // over all connections), nothing more passes either way; the connections stay
    // open. 0 forwards everything.
    void stall_after(int statements) { stall_after_ = statements; }
    // New connections are accepted and never answered.
    void silent() { silent_ = true; }
    // Statements forwarded so far.
    int statements() const { return statements_; }
    // Connections accepted so far.
    int connections() const { return connections_; }

private:
    void run();

    std::string server_host_, server_port_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<int> stall_after_{0};
    std::atomic<bool> silent_{false};
    std::atomic<int> statements_{0};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace dbadm_test
