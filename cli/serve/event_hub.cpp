#include "serve/event_hub.h"

#include <algorithm>

namespace {

// Pages open at once (a tab each); more are refused rather than let grow.
constexpr size_t MOST_STREAMS = 16;
// Events a stream may fall behind by; the oldest go first (the page reads the
// state afresh when it reconnects).
constexpr size_t MOST_WAITING = 1000;

}  // namespace

std::shared_ptr<EventHub::Stream> EventHub::open() {
    std::lock_guard lock(mutex_);
    if (streams_.size() >= MOST_STREAMS) return nullptr;
    streams_.push_back(std::make_shared<Stream>());
    return streams_.back();
}

void EventHub::close(const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(mutex_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

void EventHub::publish(const std::string& type, const nlohmann::json& data) {
    // One line of JSON: the event stream's data ends at a line break.
    const std::string event = "event: " + type + "\ndata: " + data.dump(-1, ' ', true) + "\n\n";
    {
        std::lock_guard lock(mutex_);
        for (const auto& stream : streams_) {
            if (stream->waiting.size() >= MOST_WAITING) stream->waiting.pop_front();
            stream->waiting.push_back(event);
        }
    }
    changed_.notify_all();
}

std::optional<std::string> EventHub::next(Stream& stream, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !stream.waiting.empty(); })) return std::nullopt;
    std::string event = std::move(stream.waiting.front());
    stream.waiting.pop_front();
    return event;
}
