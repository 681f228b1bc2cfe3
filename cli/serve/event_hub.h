// The events the page follows, pushed to every open event stream: the link's
// connect and disconnect, and the progress of the operation that runs. Each
// stream has its own queue, so a slow page never holds the phone's work up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class EventHub {
public:
    struct Stream {
        std::deque<std::string> waiting;  // events as the stream sends them
    };

    // A new stream, or none when too many are open already.
    std::shared_ptr<Stream> open();
    void close(const std::shared_ptr<Stream>& stream);
    // Sends `data` as an event of `type` to every stream.
    void publish(const std::string& type, const nlohmann::json& data);
    // The stream's next event, waiting at most `timeout`; none on time-out.
    std::optional<std::string> next(Stream& stream, std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Stream>> streams_;
};
