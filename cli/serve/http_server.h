// The HTTP server of corvane serve (Boost.Beast over Boost.Asio): listens on
// 127.0.0.1 and ::1 only, reads each request's header, lets the web app's
// guard refuse it before any body is read, reads the body within the route's
// limit and sends the app's answer; an event stream stays open and carries
// the hub's events. One thread a connection, a bounded number of them: the
// server waits in the system's calls and costs nothing while idle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serve/event_hub.h"
#include "serve/web_app.h"

class HttpServer {
public:
    // Binds the port (0: one the system picks) on both loopback addresses;
    // throws ToolError when 127.0.0.1 cannot be bound. ::1 is skipped with a
    // word on stderr where the system has no IPv6.
    HttpServer(uint16_t port);
    ~HttpServer();
    uint16_t port() const;
    // Accepts connections on threads of their own and returns.
    void start(WebApp& app, EventHub& hub);

private:
    struct Listeners;
    std::unique_ptr<Listeners> listeners_;
};
