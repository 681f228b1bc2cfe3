// A request and its answer as the web server's parts see them, without the
// HTTP library's types: the routes and their checks are plain code that the
// tests drive directly.
#pragma once

#include <map>
#include <string>
#include <vector>

struct WebRequest {
    std::string method;   // "GET", "POST", ...
    std::string target;   // "/api/list?path=%2Fa" as sent
    std::string host;     // the Host header
    std::string origin;   // the Origin header; empty when none was sent
    std::string cookie;   // the Cookie header
    bool upgrade = false; // asks for a WebSocket (or any other protocol switch)
    std::string body;
};

enum class WebAnswerKind {
    Whole,        // the status, the headers and the body, at once
    EventStream,  // text/event-stream: the link's and the transfers' events as they come
};

struct WebResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // more headers (Set-Cookie, Location, ...)
    WebAnswerKind kind = WebAnswerKind::Whole;
};
