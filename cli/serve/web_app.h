// The web server's answers: the guards (web_security.h) first, then the page's
// files and the API's routes over the phone desk. Plain code, no sockets: the
// HTTP server hands each request here once its header (and then its body)
// has been read.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "serve/phone_desk.h"
#include "serve/web_message.h"

struct WebAppSettings {
    uint16_t port = 0;
    std::string token;          // exchanged once for the session; empty with --no-token
    std::string sessionSecret;  // the cookie's value
};

class WebApp {
public:
    WebApp(PhoneDesk& desk, WebAppSettings settings) : desk_(desk), settings_(std::move(settings)) {}

    // The largest body the request's route takes.
    size_t bodyLimit(const WebRequest& request) const;
    // Checked on the header alone, before any body is read: the refusal, or
    // none when the request may go on.
    std::optional<WebResponse> guard(const WebRequest& request);
    // The answer to a request that passed guard().
    WebResponse answer(const WebRequest& request);

private:
    WebResponse answerApi(const WebRequest& request, const std::string& path,
                          const std::map<std::string, std::string>& query);

    PhoneDesk& desk_;
    WebAppSettings settings_;
    std::mutex tokenMutex_;
    bool tokenUsed_ = false;
};

// The headers every answer carries: no caching, no sniffing, no framing, no
// referrer (the token is in the first address), and a content security policy
// that lets the page load nothing but its own files.
const std::vector<std::pair<std::string, std::string>>& WebApp_CommonHeaders();
