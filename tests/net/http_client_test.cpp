/*
 * Tests HttpClient end to end against servers on loopback: a scripted LoopbackServer per fixture
 * test, RefusingPort for refused connections, and EndlessServer for an unbounded body. send
 * returns the whole response or an error text. stream hands the head and body to handlers and
 * returns a StreamOutcome: whether a head came, whether a handler stopped, and which kind of error
 * ended the exchange. Exact failure texts, timeouts, caps, redirects, cancellation from another
 * thread and reuse after a failure each have their own tests.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <sstream>
#include <stop_token>
#include <thread>

#include "tests/support/loopback_server.h"

namespace orvelle::net {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::RefusingPort;
using test::ScriptedResponse;

// A failed create is reported through the expectation before the client is unwrapped.
HttpClient make_client(ClientOptions options = {}) {
    Result<HttpClient> client = HttpClient::create(options);
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

// Only the total limit changes; every other option keeps its default.
ClientOptions with_total(std::chrono::milliseconds limit) {
    ClientOptions options;
    options.total_timeout = limit;
    return options;
}

// Folds an outcome into one string, so an unexpected success shows its status where a failure text
// was expected.
std::string failure_of(const Result<Response>& response) {
    return response ? "succeeded with " + std::to_string(response->status) : response.error();
}

class HttpClientTest : public ::testing::Test {
protected:
    // Called once for the whole suite, before any of its tests send.
    static void SetUpTestSuite() { test::keep_loopback_off_proxies(); }
    // A fresh server for each test, so scripts and recorded requests never carry over.
    LoopbackServer m_server;
};

// The head waits 60 s, longer than any limit these tests set, so only a timeout or a stop ends the
// exchange.
ScriptedResponse stalled_head() {
    ScriptedResponse answer;
    answer.head_delay = 60s;
    return answer;
}

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBody) {
    ScriptedResponse answer = ScriptedResponse::with_status(203);
    // Two spellings of one header name check that lookups ignore case and that get_all keeps both
    // values in order.
    answer.headers = {{"X-Thing", "one"}, {"x-thing", "two"}, {"Content-Type", "text/plain"}};
    answer.body = "hello";
    m_server.on("GET", "/page?q=1", answer);

    Result<Response> response =
        make_client().send({Method::get, m_server.url("/page?q=1"), {{"X-Extra", "yes"}}, {}, {}});

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 203);
    EXPECT_EQ(response->body, "hello");
    EXPECT_EQ(response->url, m_server.url("/page?q=1"));
    EXPECT_EQ(response->headers.get("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(response->headers.get_all("X-THING"), (std::vector<std::string_view>{"one", "two"}));
    EXPECT_FALSE(response->headers.get("X-Missing"));
    auto request = m_server.requests().at(0);
    EXPECT_EQ(request.header("Accept"), "*/*");
    EXPECT_EQ(request.header("X-Extra"), "yes");
    EXPECT_FALSE(request.header("Accept-Encoding")) << "content encodings are not asked for by default";
}

TEST_F(HttpClientTest, HeadReadsNoBodyEvenWhenOneIsAnnounced) {
    ScriptedResponse answer = ScriptedResponse::with_status(200);
    // 5000 bytes are announced and none sent; with the 5 s total limit, waiting for them would
    // fail the request.
    answer.declared_length = 5000;
    m_server.on("HEAD", "/page", answer);

    Result<Response> response = make_client(with_total(5s)).send({Method::head, m_server.url("/page"), {}, {}, {}});

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "");
    EXPECT_EQ(m_server.requests().at(0).method, "HEAD");
}

TEST_F(HttpClientTest, PostSendsBodyAndHeadersWithoutExpectContinue) {
    m_server.on("POST", "/api", ScriptedResponse::with_status(201));
    // A body of over 4000 bytes; even so, the request must carry no Expect header.
    std::string body = R"({"clientId":"abc"})" + std::string(4000, ' ');

    Result<Response> response =
        make_client().send({Method::post, m_server.url("/api"), {{"Content-Type", "application/json"}}, body, {}});

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 201);
    auto request = m_server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.header("Expect"));
}

TEST_F(HttpClientTest, RedirectsAreFollowedToTheFinalAnswer) {
    m_server.on("GET", "/old", ScriptedResponse::redirect(301, "/new"));
    ScriptedResponse final_answer;
    final_answer.body = "moved here";
    m_server.on("GET", "/new", final_answer);

    Result<Response> response = make_client().send({Method::get, m_server.url("/old"), {}, {}, {}});

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "moved here");
    // The response's url is the final address after redirects.
    EXPECT_EQ(response->url, m_server.url("/new"));
}

TEST_F(HttpClientTest, PostAnsweredWithSeeOtherContinuesAsGet) {
    m_server.on("POST", "/form", ScriptedResponse::redirect(303, "/done"));
    m_server.on("GET", "/done", ScriptedResponse::with_status(200));

    Result<Response> response = make_client().send({Method::post, m_server.url("/form"), {}, "a=1", {}});

    ASSERT_TRUE(response.ok()) << response.error();
    // The second recorded request: the 303 turns the POST into a GET and drops its body.
    EXPECT_EQ(m_server.requests().at(1).method, "GET");
    EXPECT_EQ(m_server.requests().at(1).body, "");
}

TEST_F(HttpClientTest, NoRedirectLimitHandsBackTheRedirect) {
    m_server.on("GET", "/old", ScriptedResponse::redirect(302, "/new"));
    ClientOptions options;
    options.max_redirects = 0;

    Result<Response> response = make_client(options).send({Method::get, m_server.url("/old"), {}, {}, {}});

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->headers.get("location"), "/new");
    // With no redirects allowed, the 302 is the answer, its Location header intact, and no second
    // request is made.
    EXPECT_EQ(m_server.request_count(), 1u);
}

// /hop/0 redirects to /hop/1 and so on; /hop/{length} answers 200.
void script_redirect_chain(LoopbackServer& server, int length) {
    // Method "*" answers any method.
    for (int hop = 0; hop < length; ++hop)
        server.on("*", "/hop/" + std::to_string(hop),
                  ScriptedResponse::redirect(302, "/hop/" + std::to_string(hop + 1)));
    server.on("*", "/hop/" + std::to_string(length), ScriptedResponse::with_status(200));
}

TEST_F(HttpClientTest, RedirectLimitAllowsExactlyThatManyRedirects) {
    script_redirect_chain(m_server, 11);
    ClientOptions options;
    options.max_redirects = 10;
    HttpClient client = make_client(options);

    // From /hop/1 the chain has 10 redirects, up to /hop/11, which the limit allows. From /hop/0
    // it has 11, and the error names /hop/10, whose redirect would be the eleventh.
    Result<Response> ten = client.send({Method::get, m_server.url("/hop/1"), {}, {}, {}});
    Result<Response> eleven = client.send({Method::get, m_server.url("/hop/0"), {}, {}, {}});

    ASSERT_TRUE(ten.ok()) << ten.error();
    EXPECT_EQ(ten->url, m_server.url("/hop/11"));
    EXPECT_EQ(failure_of(eleven), "error following redirect for url (" + m_server.url("/hop/10") + ")");
}

TEST_F(HttpClientTest, StreamHandsOverTheHeadBeforeTheBodyInPieces) {
    ScriptedResponse answer = ScriptedResponse::with_status(206);
    answer.headers = {{"Content-Range", "bytes 0-999999/2000000"}};
    // A body of exactly 1,000,000 bytes of counted digits, large enough to arrive in several
    // chunks.
    for (int i = 0; answer.body.size() < 1'000'000; ++i) answer.body += std::to_string(i) + ",";
    answer.body.resize(1'000'000);
    m_server.on("GET", "/file", answer);
    std::vector<std::string> events;
    std::string received;

    StreamOutcome outcome =
        make_client().stream({Method::get, m_server.url("/file"), {{"Range", "bytes=0-999999"}}, {}, {}},
                             {[&](const ResponseHead& head) {
                                  events.push_back("head " + std::to_string(head.status) + " " +
                                                   std::string(head.headers.get("content-range").value_or("")));
                                  return true;
                              },
                              [&](std::string_view chunk) {
                                  // Only the first chunk adds "data", so events shows that the
                                  // head came before any body, however many chunks follow.
                                  if (events.back() != "data") events.push_back("data");
                                  received += chunk;
                                  return true;
                              }});

    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(outcome.stopped);
    ASSERT_TRUE(outcome.head);
    EXPECT_EQ(events, (std::vector<std::string>{"head 206 bytes 0-999999/2000000", "data"}));
    EXPECT_EQ(received, answer.body);
    EXPECT_EQ(m_server.requests().at(0).header("Range"), "bytes=0-999999");
}

TEST_F(HttpClientTest, StreamStopsWhenAHandlerSaysSo) {
    ScriptedResponse answer;
    answer.body = std::string(100'000, 'x');
    answer.body_delay = 60s;  // reading the body would run into the limit
    m_server.on("GET", "/big", answer);
    HttpClient client = make_client(with_total(5s));

    // Returning false from the head handler stops at the head: stopped is set, there is no error,
    // and the delayed body is never waited for.
    StreamOutcome at_head = client.stream({Method::get, m_server.url("/big"), {}, {}, {}},
                                          {[](const ResponseHead&) { return false; }, nullptr});

    EXPECT_TRUE(at_head.stopped);
    EXPECT_FALSE(at_head.error);
    ASSERT_TRUE(at_head.head);
    EXPECT_EQ(at_head.head->status, 200);
}

TEST_F(HttpClientTest, StreamStopsInTheMiddleOfTheBody) {
    ScriptedResponse answer;
    answer.body = std::string(1'000'000, 'x');
    m_server.on("GET", "/big", answer);
    std::size_t pieces = 0;

    // The body handler says yes to the first chunk and no to the second, so exactly two pieces are
    // seen out of a 1 MB body.
    StreamOutcome outcome = make_client().stream({Method::get, m_server.url("/big"), {}, {}, {}},
                                                 {nullptr, [&](std::string_view) { return ++pieces < 2; }});

    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(pieces, 2u);
}

TEST_F(HttpClientTest, StreamReportsABodyFailureAfterTheHead) {
    ScriptedResponse answer = ScriptedResponse::with_status(206);
    answer.body = "0123456789";
    // 500 bytes declared, 10 sent: the head and the 10 bytes arrive, then a body-kind error.
    answer.declared_length = 500;
    m_server.on("GET", "/cut", answer);
    std::string received;

    StreamOutcome outcome =
        make_client().stream({Method::get, m_server.url("/cut"), {}, {}, {}}, {nullptr, [&](std::string_view chunk) {
                                                                                   received += chunk;
                                                                                   return true;
                                                                               }});

    ASSERT_TRUE(outcome.head);
    EXPECT_EQ(outcome.head->status, 206);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ErrorKind::body);
    EXPECT_EQ(received, "0123456789");
}

TEST_F(HttpClientTest, StreamHasNoHeadWhenSendingFailed) {
    RefusingPort refusing;

    // A refused connection fails before any head, with a request-kind error that carries some
    // detail.
    StreamOutcome outcome = make_client().stream({Method::get, refusing.url("/"), {}, {}, {}}, {});

    EXPECT_FALSE(outcome.head);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ErrorKind::request);
    EXPECT_FALSE(outcome.error->detail().empty());
}

TEST_F(HttpClientTest, StreamHasNoHeadWhenRedirectsRunOut) {
    // A redirect to itself runs past the limit. Redirects are followed inside the client, so the
    // head handler never sees one.
    m_server.on("GET", "/loop", ScriptedResponse::redirect(302, "/loop"));
    bool head_seen = false;

    StreamOutcome outcome = make_client().stream({Method::get, m_server.url("/loop"), {}, {}, {}},
                                                 {[&](const ResponseHead&) { return head_seen = true; }, nullptr});

    EXPECT_FALSE(head_seen);
    EXPECT_FALSE(outcome.head) << "a redirect over the limit is no answer";
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ErrorKind::redirect);
}

TEST_F(HttpClientTest, HandlerExceptionsReachTheCaller) {
    m_server.on("GET", "/", ScriptedResponse::with_status(200));
    HttpClient client = make_client();

    // An exception thrown by a handler leaves stream unchanged, and the same client then completes
    // an ordinary request.
    EXPECT_THROW(client.stream({Method::get, m_server.url("/"), {}, {}, {}},
                               {[](const ResponseHead&) -> bool { throw std::runtime_error("handler"); }, nullptr}),
                 std::runtime_error);
    EXPECT_TRUE(client.send({Method::get, m_server.url("/"), {}, {}, {}}).ok()) << "the client stays usable";
}

TEST_F(HttpClientTest, DecodingIsOffByDefaultAndOnByRequest) {
    const std::string gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\x49\x4d\xce\x4f\x49\x4d\x01\x00"
        "\x77\xad\xb6\x30\x0e\x00\x00\x00",
        34);
    ScriptedResponse answer;
    answer.headers = {{"Content-Encoding", "gzip"}};
    answer.body = gzipped;
    m_server.on("GET", "/gz", answer);
    ClientOptions decoding;
    decoding.decode_content = true;

    // Two clients ask for the same route. The one without decode_content returns the bytes as
    // sent. The decoding one returns the text and, as the second recorded request shows, asks for
    // encodings.
    Result<Response> raw = make_client().send({Method::get, m_server.url("/gz"), {}, {}, {}});
    Result<Response> decoded = make_client(decoding).send({Method::get, m_server.url("/gz"), {}, {}, {}});

    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(raw->body, gzipped);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->body, "hello, decoded");
    EXPECT_TRUE(m_server.requests().at(1).header("Accept-Encoding"));
}

TEST_F(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
    for (int i = 0; i < 8; ++i) {
        ScriptedResponse answer;
        answer.body = "answer " + std::to_string(i);
        // The 20 ms body delay keeps exchanges from different threads overlapping.
        answer.body_delay = 20ms;
        m_server.on("GET", "/t" + std::to_string(i), answer);
    }
    HttpClient client = make_client();
    std::atomic<int> correct{0};

    std::vector<std::thread> threads;
    threads.reserve(8);
    // 8 threads of 3 rounds each: a count of 24 means every thread got its own answer every time.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                auto response = client.send({Method::get, m_server.url("/t" + std::to_string(i)), {}, {}, {}});
                if (response && response->body == "answer " + std::to_string(i)) ++correct;
            }
        });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(correct, 24);
}

TEST_F(HttpClientTest, KeptAliveConnectionsAreReused) {
    ScriptedResponse answer;
    answer.body = "again";
    answer.keep_alive = true;
    m_server.on("GET", "/", answer);
    HttpClient client = make_client();

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.send({Method::get, m_server.url("/"), {}, {}, {}}).ok());

    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The server records which connection each request arrived on; the first and third sharing one
    // shows the connection was kept and reused.
    EXPECT_EQ(requests[0].connection, requests[2].connection);
}

// A stop asked for from another thread must end the exchange promptly,
// whatever the server is doing, and say whether the head had come.
class HttpClientCancelTest : public HttpClientTest {
protected:
    using Clock = std::chrono::steady_clock;

    // Stops the request `delay` after `start` is fulfilled.
    std::jthread stop_later(const std::shared_future<void>& start, std::chrono::milliseconds delay) {
        // The stop time is recorded just before the stop is requested, so late_by measures the
        // client's response rather than the stopper's scheduling.
        return std::jthread([this, start, delay] {
            start.wait();
            std::this_thread::sleep_for(delay);
            m_stopped_at = Clock::now();
            m_source.request_stop();
        });
    }

    // Every request built here carries the fixture's stop token; once m_source is stopped, all of
    // them are stopped.
    Request get(std::string_view path) {
        Request request{Method::get, m_server.url(path), {}, {}, {}};
        request.stop = m_source.get_token();
        return request;
    }

    std::stop_source m_source;
    Clock::time_point m_stopped_at;
};

// libcurl would notice a stop on its own only at its next progress tick,
// about a second later; the bound leaves room for a loaded machine.
constexpr auto k_prompt = 300ms;

TEST_F(HttpClientCancelTest, StopWhileTheServerIsSilentEndsBeforeTheHead) {
    m_server.on("GET", "/silent", stalled_head());
    std::promise<void> started;
    // The start is fulfilled at once, so the stop comes about 50 ms in, while the server is still
    // silent.
    started.set_value();
    auto stopper = stop_later(started.get_future().share(), 50ms);

    StreamOutcome outcome = make_client().stream(get("/silent"), {});
    auto late_by = Clock::now() - m_stopped_at;

    EXPECT_LT(late_by, k_prompt);
    EXPECT_FALSE(outcome.head);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ErrorKind::request);
    // A stop before the head is a request-kind error with detail "cancelled", and its message has
    // the same form as any sending error.
    EXPECT_EQ(outcome.error->detail(), "cancelled");
    EXPECT_EQ(outcome.error->message(), "error sending request for url (" + m_server.url("/silent") + ")");
}

TEST_F(HttpClientCancelTest, SendEndsPromptlyWhenStopped) {
    m_server.on("GET", "/silent", stalled_head());
    std::promise<void> started;
    started.set_value();
    auto stopper = stop_later(started.get_future().share(), 50ms);

    Result<Response> response = make_client().send(get("/silent"));
    // Counted from the stop itself, as the other cases count: how late the
    // stopping thread woke on a loaded machine is not the client's doing.
    auto late_by = Clock::now() - m_stopped_at;

    EXPECT_LT(late_by, k_prompt);
    EXPECT_EQ(failure_of(response), "error sending request for url (" + m_server.url("/silent") + ")");
}

TEST_F(HttpClientCancelTest, StopAfterTheHeadIsABodyError) {
    ScriptedResponse answer = ScriptedResponse::with_status(206);
    answer.body = "never sent";
    answer.body_delay = 60s;
    m_server.on("GET", "/late", answer);
    std::promise<void> head_seen;
    // The head handler fulfils the promise, so the stop comes 20 ms after the head while the body
    // is held back.
    auto stopper = stop_later(head_seen.get_future().share(), 20ms);

    StreamOutcome outcome = make_client().stream(get("/late"), {[&](const ResponseHead&) {
                                                                    head_seen.set_value();
                                                                    return true;
                                                                },
                                                                nullptr});
    auto late_by = Clock::now() - m_stopped_at;

    EXPECT_LT(late_by, k_prompt);
    ASSERT_TRUE(outcome.head);
    EXPECT_EQ(outcome.head->status, 206);
    EXPECT_FALSE(outcome.stopped) << "a cancellation is an error, not a handler's stop";
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ErrorKind::body);
    EXPECT_EQ(outcome.error->detail(), "cancelled");
}

TEST_F(HttpClientCancelTest, AlreadyStoppedTokenSendsNothing) {
    m_server.on("GET", "/", ScriptedResponse::with_status(200));
    // Stopped before the call, so no request reaches the server.
    m_source.request_stop();

    StreamOutcome outcome = make_client().stream(get("/"), {});

    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ErrorKind::request);
    EXPECT_EQ(outcome.error->detail(), "cancelled");
    EXPECT_EQ(m_server.request_count(), 0u);
}

TEST_F(HttpClientCancelTest, ClientStaysUsableAfterACancelledExchange) {
    ScriptedResponse answer;
    answer.body = "fine";
    answer.keep_alive = true;
    m_server.on("GET", "/ok", answer);
    m_server.on("GET", "/silent", stalled_head());
    HttpClient client = make_client();
    ASSERT_TRUE(client.send(get("/ok")).ok());
    std::promise<void> started;
    started.set_value();
    auto stopper = stop_later(started.get_future().share(), 20ms);
    // The stop cancels this request; join makes sure the stop has happened before the client is
    // used again.
    EXPECT_FALSE(client.send(get("/silent")).ok());
    stopper.join();

    // Built without get(): m_source is already stopped, and its token would cancel this request
    // too.
    Request again{Method::get, m_server.url("/ok"), {}, {}, {}};
    Result<Response> response = client.send(again);

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, "fine");
}

// One row per way an exchange can fail: the server's script, the client's
// settings and the request, and the text the caller gets.
struct FailureCase {
    std::string name;
    std::function<void(LoopbackServer&)> script;
    ClientOptions options;
    std::function<Request(const LoopbackServer&)> request;
    std::function<std::string(const LoopbackServer&)> expected;
};

// Keeps test names and failure output readable instead of a byte dump.
void PrintTo(const FailureCase& row, std::ostream* out) {
    *out << row.name;
}

// The head comes at once, but the body waits 60 s.
ScriptedResponse stalled_body() {
    ScriptedResponse answer;
    answer.body = "late";
    answer.body_delay = 60s;
    return answer;
}

// 1000 bytes declared but only the 9 of "only this" sent.
ScriptedResponse cut_short() {
    ScriptedResponse answer;
    answer.body = "only this";
    answer.declared_length = 1000;
    return answer;
}

// Claims gzip but carries plain text, so it fails only for a client that decodes.
ScriptedResponse bad_gzip() {
    ScriptedResponse answer;
    answer.headers = {{"Content-Encoding", "gzip"}};
    answer.body = "this is not gzip data at all";
    return answer;
}

// Carries no stop token, unlike the cancel fixture's get.
Request get(const LoopbackServer& server, std::string_view path) {
    return {Method::get, server.url(path), {}, {}, {}};
}

ClientOptions read_limit(std::chrono::milliseconds limit) {
    ClientOptions options;
    options.read_timeout = limit;
    return options;
}

ClientOptions capped(std::size_t bytes) {
    ClientOptions options;
    options.max_body_bytes = bytes;
    return options;
}

// A body of `size` bytes in HTTP/1.1 chunks, so that no length is declared.
ScriptedResponse chunked(std::size_t size) {
    ScriptedResponse answer;
    answer.headers = {{"Transfer-Encoding", "chunked"}};
    std::string data(size, 'c');
    std::ostringstream framed;
    // Chunks of 300 bytes, sizes in hex. 1001 bytes give three chunks of 12c (300) and one of 65
    // (101), then the zero-size terminator.
    for (std::size_t at = 0; at < size; at += 300)
        framed << std::hex << std::min<std::size_t>(300, size - at) << "\r\n" << data.substr(at, 300) << "\r\n";
    framed << "0\r\n\r\n";
    answer.body = framed.str();
    return answer;
}

ScriptedResponse sized(std::size_t size) {
    ScriptedResponse answer;
    answer.body = std::string(size, 's');
    return answer;
}

ClientOptions decoding_with(ClientOptions options) {
    options.decode_content = true;
    return options;
}

std::vector<FailureCase> failure_cases() {
    auto nothing = [](LoopbackServer&) {};
    // at builds "kind for url (address)" for a path on the row's own server, whose port is known
    // only at run time; fixed is for texts that name no server address.
    auto at = [](const std::string& kind, const std::string& path) {
        return [kind, path](const LoopbackServer& server) { return kind + " for url (" + server.url(path) + ")"; };
    };
    auto fixed = [](const std::string& text) { return [text](const LoopbackServer&) { return text; }; };
    // Builder errors name the requested URL: no scheme, a non-HTTP scheme, a line break in a
    // header value, a body on GET. A limit that strikes before the head is a sending error; one
    // that strikes during the body is a body error, and a body of 1001 over a cap of 1000 fails
    // whether declared or chunked. A redirect to another scheme names its target; an unreadable
    // Location names the URL that sent it.
    return {
        {"no_scheme",
         nothing,
         {},
         [](auto&) {
             return Request{Method::get, "not a url", {}, {}, {}};
         },
         fixed("builder error for url (not a url)")},
        {"ftp_scheme",
         nothing,
         {},
         [](auto&) {
             return Request{Method::get, "ftp://127.0.0.1/file", {}, {}, {}};
         },
         fixed("builder error for url (ftp://127.0.0.1/file)")},
        {"header_with_line_break",
         nothing,
         {},
         [](auto& s) {
             return Request{Method::get, s.url("/"), {{"X-A", "1\r\nX-B: 2"}}, {}, {}};
         },
         at("builder error", "/")},
        {"body_on_get",
         nothing,
         {},
         [](auto& s) {
             return Request{Method::get, s.url("/"), {}, "body", {}};
         },
         at("builder error", "/")},
        {"head_never_comes", [](auto& s) { s.on("GET", "/slow", stalled_head()); }, with_total(300ms),
         [](auto& s) { return get(s, "/slow"); }, at("error sending request", "/slow")},
        {"no_data_before_head", [](auto& s) { s.on("GET", "/slow", stalled_head()); }, read_limit(1ms),
         [](auto& s) { return get(s, "/slow"); }, at("error sending request", "/slow")},
        {"no_data_within_body", [](auto& s) { s.on("GET", "/late", stalled_body()); }, read_limit(1ms),
         [](auto& s) { return get(s, "/late"); }, at("request or response body error", "/late")},
        {"declared_body_over_cap", [](auto& s) { s.on("GET", "/big", sized(1001)); }, capped(1000),
         [](auto& s) { return get(s, "/big"); }, at("request or response body error", "/big")},
        {"chunked_body_over_cap", [](auto& s) { s.on("GET", "/big", chunked(1001)); }, capped(1000),
         [](auto& s) { return get(s, "/big"); }, at("request or response body error", "/big")},
        {"body_never_comes", [](auto& s) { s.on("GET", "/late", stalled_body()); }, with_total(300ms),
         [](auto& s) { return get(s, "/late"); }, at("request or response body error", "/late")},
        {"body_cut_short",
         [](auto& s) { s.on("GET", "/cut", cut_short()); },
         {},
         [](auto& s) { return get(s, "/cut"); },
         at("request or response body error", "/cut")},
        {"bad_gzip", [](auto& s) { s.on("GET", "/gz", bad_gzip()); }, decoding_with({}),
         [](auto& s) { return get(s, "/gz"); }, at("error decoding response body", "/gz")},
        {"redirect_loop",
         [](auto& s) { s.on("GET", "/loop", ScriptedResponse::redirect(302, "/loop")); },
         {},
         [](auto& s) { return get(s, "/loop"); },
         at("error following redirect", "/loop")},
        {"redirect_to_ftp",
         [](auto& s) { s.on("GET", "/away", ScriptedResponse::redirect(302, "ftp://127.0.0.1/file")); },
         {},
         [](auto& s) { return get(s, "/away"); },
         fixed("error following redirect for url (ftp://127.0.0.1/file)")},
        {"redirect_to_file",
         [](auto& s) { s.on("GET", "/away", ScriptedResponse::redirect(307, "file:///etc/passwd")); },
         {},
         [](auto& s) { return get(s, "/away"); },
         fixed("error following redirect for url (file:///etc/passwd)")},
        {"redirect_to_no_url",
         [](auto& s) { s.on("GET", "/away", ScriptedResponse::redirect(302, "http://[::1/")); },
         {},
         [](auto& s) { return get(s, "/away"); },
         at("error following redirect", "/away")},
    };
}

class HttpClientFailureTest : public ::testing::TestWithParam<FailureCase> {
protected:
    static void SetUpTestSuite() { test::keep_loopback_off_proxies(); }
};

TEST_P(HttpClientFailureTest, FailsWithItsKindAndUrl) {
    const FailureCase& row = GetParam();
    LoopbackServer server;
    row.script(server);

    Result<Response> response = make_client(row.options).send(row.request(server));

    EXPECT_EQ(failure_of(response), row.expected(server));
}

// Test names are taken from the row names, so those must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, HttpClientFailureTest, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(HttpClientConnectionTest, RefusedConnectionIsASendingError) {
    test::keep_loopback_off_proxies();
    RefusingPort refusing;

    Result<Response> response = make_client().send({Method::get, refusing.url("/x"), {}, {}, {}});

    // A refused connection is a sending error that names the requested URL.
    EXPECT_EQ(failure_of(response), "error sending request for url (" + refusing.url("/x") + ")");
}

TEST(HttpClientConnectionTest, RedirectToARefusingServerNamesTheTarget) {
    test::keep_loopback_off_proxies();
    RefusingPort refusing;
    LoopbackServer server;
    server.on("GET", "/away", ScriptedResponse::redirect(302, refusing.url("/gone")));

    Result<Response> response = make_client().send({Method::get, server.url("/away"), {}, {}, {}});

    // The failing URL named is the redirect target, not the one first requested.
    EXPECT_EQ(failure_of(response), "error sending request for url (" + refusing.url("/gone") + ")");
}

// A request that is one step of a longer exchange gets only what is left of
// that exchange's time, however long the client's own limit is; with nothing
// left it is not sent at all.
TEST_F(HttpClientTest, ADeadlineLeavesARequestOnlyTheTimeLeft) {
    m_server.on("GET", "/silent", stalled_head());
    using Limit = std::optional<std::chrono::milliseconds>;
    // With a client limit longer than the deadline and with none, the deadline alone ends the
    // wait, since read_timeout is off. The exchange fails as a sending error at about 500 ms,
    // allowed anywhere from 450 ms to 3 s.
    for (Limit total : {Limit(10s), Limit()}) {
        ClientOptions options;
        options.total_timeout = total;
        options.read_timeout = std::nullopt;
        HttpClient client = make_client(options);
        const auto started = std::chrono::steady_clock::now();

        StreamOutcome outcome = client.stream(get(m_server, "/silent"), {}, started + 500ms);

        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->message(), "error sending request for url (" + m_server.url("/silent") + ")");
        EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }

    const std::size_t before = m_server.request_count();
    // A deadline already past: the exchange fails as a request error and the server's request
    // count does not change.
    StreamOutcome outcome = make_client().stream(get(m_server, "/silent"), {}, std::chrono::steady_clock::now() - 1ms);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ErrorKind::request);
    EXPECT_EQ(m_server.request_count(), before) << "nothing is sent once the time is up";
}

TEST_F(HttpClientTest, BodiesUpToTheCapArrive) {
    m_server.on("GET", "/sized", sized(1000));
    m_server.on("GET", "/chunked", chunked(1000));
    ScriptedResponse announced;
    announced.declared_length = 5000;
    m_server.on("HEAD", "/announced", announced);
    // With a cap of 1000, exactly 1000 bytes pass whether the length is declared or chunked. A
    // HEAD announcing 5000 passes because no body is read.
    HttpClient client = make_client(capped(1000));

    Result<Response> whole = client.send(get(m_server, "/sized"));
    Result<Response> pieces = client.send(get(m_server, "/chunked"));
    Result<Response> head = client.send({Method::head, m_server.url("/announced"), {}, {}, {}});

    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole->body.size(), 1000u);
    ASSERT_TRUE(pieces.ok()) << pieces.error();
    EXPECT_EQ(pieces->body, std::string(1000, 'c'));
    EXPECT_TRUE(head.ok()) << "a HEAD answer announces a body it does not carry";
}

TEST(HttpClientDefaultsTest, NoLimitIsLeftOpen) {
    ClientOptions defaults;

    // Every limit has a default: 30 s to connect, 30 s between reads, 16 MiB of body. A created
    // client keeps the read timeout.
    EXPECT_EQ(defaults.connect_timeout, 30s);
    EXPECT_EQ(defaults.read_timeout, 30s);
    EXPECT_EQ(defaults.max_body_bytes, 16u * 1024 * 1024);
    EXPECT_EQ(make_client().options().read_timeout, 30s);
}

// Answers one request with a chunked body that goes on until the client
// hangs up or `limit` bytes are out, and counts what it sent.
class EndlessServer {
public:
    explicit EndlessServer(std::size_t limit) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 in the zeroed address lets the system pick a free port; getsockname then reads it
        // back for the URL.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 1) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/endless";
        m_thread = std::jthread([this, limit] { serve(limit); });
    }
    // shutdown wakes accept if no client ever connected, so join cannot hang. The descriptor is
    // closed only after the thread is done.
    ~EndlessServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    EndlessServer(const EndlessServer&) = delete;
    EndlessServer& operator=(const EndlessServer&) = delete;

    const std::string& url() const { return m_url; }
    std::size_t sent() const { return m_sent; }

private:
    void serve(std::size_t limit) {
        int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::string head;
        char buffer[4096];
        // Reads until the blank line that ends the request head, or until the client closes or
        // fails.
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            head.append(buffer, static_cast<std::size_t>(count));
        }
        // One chunk of 0x10000 = 65536 bytes, its size written in hex.
        const std::string piece = "10000\r\n" + std::string(0x10000, 'e') + "\r\n";
        bool open = send_all(client, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Ends at the client's hang-up or once at least limit bytes are out; if still connected,
        // it then sends the closing zero chunk.
        while (open && m_sent < limit) {
            open = send_all(client, piece);
            if (open) m_sent += 0x10000;
        }
        if (open) send_all(client, "0\r\n\r\n");
        ::close(client);
    }

    static bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE,
            // so the loop sees the hang-up.
            ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    int m_fd = -1;
    std::string m_url;
    // Atomic because the test thread reads it while the server thread adds to it.
    std::atomic<std::size_t> m_sent{0};
    std::jthread m_thread;
};

// ru_maxrss is the process's peak resident size, in kibibytes on Linux.
long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(HttpClientDefaultsTest, EndlessBodyFailsAtTheCap) {
    test::keep_loopback_off_proxies();
    constexpr std::size_t cap = std::size_t{16} * 1024 * 1024;
    // Far beyond the cap, yet finite, so that a client without one fails
    // this test instead of the machine.
    EndlessServer server(16 * cap);
    long peak_before = peak_rss_kib();

    Result<Response> response = make_client().send({Method::get, server.url(), {}, {}, {}});

    // The default 16 MiB cap makes the body fail as a body error. The server may have sent up to 8
    // MiB beyond the cap by the time the client hung up, and peak memory must grow by less than 48
    // MiB, three times the cap.
    EXPECT_EQ(failure_of(response), "request or response body error for url (" + server.url() + ")");
    EXPECT_LT(server.sent(), cap + std::size_t{8} * 1024 * 1024) << "the client hung up soon after the cap";
    EXPECT_LT(peak_rss_kib() - peak_before, 3 * 16 * 1024) << "the body was held up to the cap, no further";
}

TEST(HttpClientCreateTest, NonsensicalOptionsAreABuilderError) {
    ClientOptions negative_redirects;
    negative_redirects.max_redirects = -1;
    // A zero total limit, a negative read limit and a negative redirect count are each refused at
    // creation with the bare text "builder error" and no URL.
    for (const ClientOptions& options : {with_total(0ms), read_limit(-5ms), negative_redirects}) {
        Result<HttpClient> client = HttpClient::create(options);
        ASSERT_FALSE(client.ok());
        EXPECT_EQ(client.error(), "builder error");
    }
}

TEST(StatusTextTest, RegisteredPhraseOrUnknown) {
    // Registered codes get their code and phrase; any other code gets "<unknown status code>",
    // including 306, 418 and 599 and numbers outside three digits.
    const std::pair<int, std::string> cases[] = {
        {200, "200 OK"},
        {206, "206 Partial Content"},
        {304, "304 Not Modified"},
        {404, "404 Not Found"},
        {405, "405 Method Not Allowed"},
        {408, "408 Request Timeout"},
        {416, "416 Range Not Satisfiable"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {501, "501 Not Implemented"},
        {503, "503 Service Unavailable"},
        {511, "511 Network Authentication Required"},
        {306, "306 <unknown status code>"},
        {418, "418 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {99, "99 <unknown status code>"},
        {1000, "1000 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text) << code;
}

}  // namespace
}  // namespace orvelle::net
