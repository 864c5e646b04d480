#pragma once
// What a page's call looks like once it reaches native code, and the one-shot
// channel that answers it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/caller.h"
#include "common/mailbox.h"
#include "platform/types.h"

namespace orvelle::platform {

class App;

// The largest message a page may send through the bridge, in bytes of text,
// by what its view may call. The shell page's commands carry real data;
// chart views may call only the full-screen switch, whose arguments are a few
// bytes, so their messages are held to a few KiB and a flood of large ones is
// refused in the page's own process, before it can reach the UI thread.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{1024} * 1024;
inline constexpr std::size_t MAX_CHART_MESSAGE_BYTES = std::size_t{4} * 1024;
inline constexpr char MESSAGE_TOO_LARGE[] = "IPC message refused: larger than 1 MiB";
inline constexpr char CHART_MESSAGE_TOO_LARGE[] = "IPC message refused: larger than 4 KiB";
inline constexpr char FULLSCREEN_ENTRY_REFUSED[] = "set_fullscreen refused: this page may only leave full screen";
inline constexpr char CALLER_MAY_CALL_NOTHING[] = "IPC message refused: this page may not call any command";

using orvelle::Caller;

// The size limit of a view's messages, and the refusal of a larger one.
struct MessageLimit {
    std::size_t bytes;
    const char* refusal;
};
MessageLimit message_limit(DataStore store);

// Answers a page's promise exactly once, on the UI thread, whichever thread
// answers. A success carries a JSON value; a failure a bare message string.
// It holds the runtime's mailbox, not the application, so it may outlive
// both: an answer given once the runtime stops is dropped, and the sink
// (which may hold engine references) is always destroyed on the UI thread.
class Responder {
public:
    using Sink = std::function<void(bool ok, const nlohmann::json& value)>;

    Responder() = default;
    Responder(std::shared_ptr<Mailbox> mailbox, Sink sink);
    Responder(App* app, Sink sink);

    void resolve(nlohmann::json value = nullptr) { answer(true, std::move(value)); }
    void reject(std::string message) { answer(false, nlohmann::json(std::move(message))); }
    bool answered() const { return !m_state || m_state->done.load(); }

private:
    struct State {
        std::shared_ptr<Mailbox> mailbox;
        Sink sink;
        std::atomic<bool> done{false};
        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State();
    };
    void answer(bool ok, nlohmann::json value);

    std::shared_ptr<State> m_state;
};

// The check cannot see that nlohmann::json's move constructor throws nothing.
struct Invocation {  // NOLINT(bugprone-exception-escape)
    Caller caller;
    std::string command;
    // The argument object as the page wrote it (null when it sent none).
    nlohmann::json args;
    // The page sent raw bytes instead of an object.
    bool bytes_payload = false;
    Responder responder;
};

// The page-side listeners of native events, per web view.
class EventListeners {
public:
    std::uint32_t listen(const std::string& webview, const std::string& event, std::uint32_t id);
    void unlisten(const std::string& webview, const std::string& event, std::uint32_t id);
    void forget_webview(const std::string& webview);
    // (web view, listener id) pairs for one event.
    std::set<std::pair<std::string, std::uint32_t>> listeners(const std::string& event) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::set<std::pair<std::string, std::uint32_t>>> m_by_event;
};

}  // namespace orvelle::platform
