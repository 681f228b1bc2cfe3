#include "serve/http_server.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/core.h>

#include "exit_status.h"

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Connections served at once; more wait in the listen queue.
constexpr int MOST_CONNECTIONS = 32;
// A header past 16 KiB is answered 431 and the connection is closed.
constexpr uint32_t HEADER_LIMIT = 16 * 1024;
// An idle event stream says something this often, so that a page that has
// gone is noticed by a failed write.
constexpr auto STREAM_KEEPALIVE = std::chrono::seconds(15);
constexpr const char* SERVER_NAME = "corvane";
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);

// Shared by the accept threads of both listeners; each connection thread lowers it when Serve
// returns.
std::atomic<int> openConnections{0};

// An absent header gives an empty string.
std::string HeaderValue(const http::request_header<>& header, http::field field) {
    const auto it = header.find(field);
    return it == header.end() ? std::string() : std::string(it->value());
}

WebRequest FromHeader(const http::request_header<>& header) {
    WebRequest request;
    request.method = std::string(header.method_string());
    request.target = std::string(header.target());
    request.host = HeaderValue(header, http::field::host);
    request.origin = HeaderValue(header, http::field::origin);
    request.cookie = HeaderValue(header, http::field::cookie);
    // Only whether Upgrade is present is kept, not its value; the body is added after the guard.
    request.upgrade = header.find(http::field::upgrade) != header.end();
    return request;
}

void AddHeaders(http::response_header<>& header, const WebResponse& answer) {
    header.set(http::field::server, SERVER_NAME);
    header.set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : WebApp_CommonHeaders()) header.set(name, value);
    // insert, unlike set, keeps any field of the same name, so an answer may send a header more
    // than once.
    for (const auto& [name, value] : answer.headers) header.insert(name, value);
}

// Sends a whole answer; false when the connection is to close.
bool Send(tcp::socket& socket, const WebResponse& answer, unsigned version, bool keepAlive, bool head) {
    http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
    AddHeaders(response.base(), answer);
    response.body() = head ? std::string() : answer.body;
    response.keep_alive(keepAlive);
    response.prepare_payload();
    // prepare_payload sets the length of the empty body, so a HEAD answer's length is set
    // afterwards to that of the body a GET would get.
    if (head) response.content_length(answer.body.size());
    boost::system::error_code error;
    http::write(socket, response, error);
    // Also false when the client did not ask to keep the connection, so Serve stops.
    return !error && keepAlive;
}

void Stream(tcp::socket& socket, const WebResponse& answer, unsigned version, EventHub& hub) {
    const auto stream = hub.open();
    if (!stream) {
        Send(socket, WebResponse{503, "text/plain", "too many pages open\n", {}, WebAnswerKind::Whole}, version, false, false);
        return;
    }
    http::response<http::empty_body> response{http::status::ok, version};
    AddHeaders(response.base(), answer);
    // With no length given, the body runs until the connection closes, so keep-alive is off.
    response.keep_alive(false);
    http::response_serializer<http::empty_body> serializer(response);
    boost::system::error_code error;
    http::write_header(socket, serializer, error);
    // The page asks for the state as soon as it is told the stream is open.
    std::string event = "event: open\ndata: {}\n\n";
    while (!error) {
        net::write(socket, net::buffer(event), error);
        // After 15 s without an event, a line starting with ':' is sent, which event-stream
        // readers ignore; the loop ends only when a write fails.
        event = hub.next(*stream, std::chrono::duration_cast<std::chrono::milliseconds>(STREAM_KEEPALIVE)).value_or(": still here\n\n");
    }
    hub.close(stream);
}

void Serve(tcp::socket socket, WebApp& app, EventHub& hub) {
    // Kept across requests, since a read may take in bytes of the next request.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(HEADER_LIMIT);
        // The route's own limit is set once the header is read (a declared
        // length past it is answered 413, not dropped).
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code error;
        http::read_header(socket, buffer, parser, error);
        if (error == http::error::header_limit) {
            // The header was not read, so its HTTP version is unknown and 1.1 is sent.
            Send(socket, WebResponse{431, "text/plain", "header too large\n", {}, WebAnswerKind::Whole}, 11, false, false);
            return;
        }
        if (error) return;
        WebRequest request = FromHeader(parser.get().base());
        const unsigned version = parser.get().version();
        const bool head = request.method == "HEAD";
        if (auto refusal = app.guard(request)) {
            // The body is never read: the connection closes after the refusal.
            Send(socket, *refusal, version, false, head);
            return;
        }
        const size_t limit = app.bodyLimit(request);
        const auto declared = parser.content_length();
        // A declared length over the route's limit is refused before any reading; a body without a
        // declared length is stopped by body_limit while it is read.
        if (declared && *declared > limit) {
            Send(socket, WebResponse{413, "text/plain", "refused: the body is too large\n", {}, WebAnswerKind::Whole}, version, false, head);
            return;
        }
        parser.body_limit(limit);
        http::read(socket, buffer, parser, error);
        if (error == http::error::body_limit) {
            Send(socket, WebResponse{413, "text/plain", "refused: the body is too large\n", {}, WebAnswerKind::Whole}, version, false, head);
            return;
        }
        if (error) return;
        request.body = std::move(parser.get().body());
        const WebResponse answer = app.answer(request);
        // An event stream keeps the connection to its end and never returns to this loop.
        if (answer.kind == WebAnswerKind::EventStream) return Stream(socket, answer, version, hub);
        if (!Send(socket, answer, version, parser.get().keep_alive(), head)) return;
    }
}

}  // namespace

// Accepts block on their own threads, so the context is never run; it only backs the acceptors.
struct HttpServer::Listeners {
    net::io_context context;
    std::vector<tcp::acceptor> acceptors;
};

HttpServer::HttpServer(uint16_t port) : listeners_(std::make_unique<Listeners>()) {
    const auto bind = [&](const net::ip::address& address, uint16_t at) -> bool {
        tcp::acceptor acceptor(listeners_->context);
        boost::system::error_code error;
        const tcp::endpoint endpoint(address, at);
        acceptor.open(endpoint.protocol(), error);
        // v6_only keeps the ::1 socket from also taking IPv4 traffic.
        if (!error && address.is_v6()) acceptor.set_option(net::ip::v6_only(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
        if (error) {
            if (address.is_v4())
                throw ToolError(ExitStatus::PhoneFailed, fmt::format("serve: cannot listen on {}:{}: {}",
                                                                     address.to_string(), at, error.message()));
            fmt::print(stderr, "serve: not listening on [{}]:{} ({})\n", address.to_string(), at, error.message());
            return false;
        }
        listeners_->acceptors.push_back(std::move(acceptor));
        return true;
    };
    bind(net::ip::address_v4::loopback(), port);
    // ::1 on the same port as 127.0.0.1, which may have been picked just now.
    bind(net::ip::address_v6::loopback(), this->port());
}

HttpServer::~HttpServer() = default;

uint16_t HttpServer::port() const { return listeners_->acceptors.front().local_endpoint().port(); }

void HttpServer::start(WebApp& app, EventHub& hub) {
    for (tcp::acceptor& acceptor : listeners_->acceptors) {
        // These threads never end and hold references to the acceptor, app and hub, which must
        // outlive them.
        std::thread([&acceptor, &app, &hub] {
            for (;;) {
                boost::system::error_code error;
                tcp::socket socket(acceptor.get_executor());
                acceptor.accept(socket, error);
                if (error) {
                    // Out of descriptors, say: try again after a breath rather than spin.
                    std::this_thread::sleep_for(ACCEPT_RETRY);
                    continue;
                }
                if (openConnections.load() >= MOST_CONNECTIONS) continue;  // closed as `socket` goes
                ++openConnections;
                // mutable lets the moved-in socket be moved again into Serve.
                std::thread([socket = std::move(socket), &app, &hub]() mutable {
                    Serve(std::move(socket), app, hub);
                    --openConnections;
                }).detach();
            }
        }).detach();
    }
}
