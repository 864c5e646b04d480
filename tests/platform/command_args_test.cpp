#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/command_args.h"

using namespace orvelle::platform;
using nlohmann::json;

namespace {

// The argument object as the page sends it, read into a record; what was
// read comes back as JSON, a rejection as its text.
template <class Args, class Show>
std::string read_as(const char* text, Show show, bool bytes_payload = false) {
    Invocation call;
    call.args = json::parse(text);
    call.bytes_payload = bytes_payload;
    auto read = read_args<Args>("cmd", call);
    return read ? show(*read).dump() : read.error();
}

struct Case {
    const char* text;
    std::string outcome;  // what was read, as JSON, or the rejection
};

// The integer 0..255 type the status reports read: written as an integer, in
// range, nothing else.
struct ByteArgs {
    std::uint8_t progress = 0;
    static constexpr auto fields = std::make_tuple(Field{"progress", &ByteArgs::progress});
};

TEST(CommandArgs, ByteArguments) {
    const std::string bad = "invalid args `progress` for command `cmd`: ";
    const Case cases[] = {
        {R"({"progress": 100})", "100"},
        {R"({"progress": 0})", "0"},
        {R"({"progress": 255})", "255"},
        {R"({"progress": 100.5})", bad + "invalid type: floating point `100.5`, expected an integer from 0 to 255"},
        {R"({"progress": 1e2})", bad + "invalid type: floating point `100.0`, expected an integer from 0 to 255"},
        {R"({"progress": -1})", bad + "invalid value: integer `-1`, expected an integer from 0 to 255"},
        {R"({"progress": 256})", bad + "invalid value: integer `256`, expected an integer from 0 to 255"},
        {R"({"progress": "5"})", bad + "invalid type: string \"5\", expected an integer from 0 to 255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_as<ByteArgs>(c.text, [](const ByteArgs& a) { return json(a.progress); }), c.outcome);
    }
}

// Identifiers of listeners: any integer a 32-bit counter can hold.
struct IdArgs {
    std::uint32_t handler = 0;
    static constexpr auto fields = std::make_tuple(Field{"handler", &IdArgs::handler});
};

TEST(CommandArgs, IdentifierArguments) {
    const std::string bad = "invalid args `handler` for command `cmd`: ";
    const std::string range = "expected an integer from 0 to 4294967295";
    const Case cases[] = {
        {R"({"handler": 0})", "0"},
        {R"({"handler": 7})", "7"},
        {R"({"handler": 4294967295})", "4294967295"},
        {R"({"handler": 4294967296})", bad + "invalid value: integer `4294967296`, " + range},
        {R"({"handler": 18446744073709551615})", bad + "invalid value: integer `18446744073709551615`, " + range},
        {R"({"handler": -1})", bad + "invalid value: integer `-1`, " + range},
        {R"({"handler": -9223372036854775808})", bad + "invalid value: integer `-9223372036854775808`, " + range},
        {R"({"handler": 7.0})", bad + "invalid type: floating point `7.0`, " + range},
        {R"({"handler": "7"})", bad + "invalid type: string \"7\", " + range},
        {R"({"handler": true})", bad + "invalid type: boolean `true`, " + range},
        {R"({})", bad + "command cmd missing required key handler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_as<IdArgs>(c.text, [](const IdArgs& a) { return json(a.handler); }), c.outcome);
    }
}

// A field that may be left out, read before a required one, and a raw value.
struct MixedArgs {
    std::optional<std::string> label;
    std::string event;
    std::optional<json> payload;
    static constexpr auto fields = std::make_tuple(Field{"label", &MixedArgs::label}, Field{"event", &MixedArgs::event},
                                                   Field{"payload", &MixedArgs::payload});
};

json show_mixed(const MixedArgs& a) {
    return {{"label", a.label ? json(*a.label) : json("(absent)")},
            {"event", a.event},
            {"payload", a.payload ? *a.payload : json("(absent)")}};
}

TEST(CommandArgs, OptionalAndRawArguments) {
    const std::string bad = "invalid args `";
    const Case cases[] = {
        {R"({"event": "e"})", R"j({"event":"e","label":"(absent)","payload":"(absent)"})j"},
        {R"({"label": "main", "event": "e", "payload": {"n": [1, "x"]}})",
         R"({"event":"e","label":"main","payload":{"n":[1,"x"]}})"},
        // A raw value may be anything, null included; it is kept as written.
        {R"({"event": "e", "payload": null})", R"j({"event":"e","label":"(absent)","payload":null})j"},
        {R"({"event": "e", "payload": "<script>"})", R"j({"event":"e","label":"(absent)","payload":"<script>"})j"},
        // A key that is present is read strictly, even when it could be left out.
        {R"({"label": 5, "event": "e"})",
         bad + "label` for command `cmd`: invalid type: integer `5`, expected a string"},
        {R"({"label": null, "event": "e"})", bad + "label` for command `cmd`: invalid type: null, expected a string"},
        {R"({"label": ["main"]})", bad + "label` for command `cmd`: invalid type: a sequence, expected a string"},
        // The first field that fails decides; an optional one missing does not.
        {R"({"label": "main"})", bad + "event` for command `cmd`: command cmd missing required key event"},
        {R"(null)", bad + "event` for command `cmd`: command cmd missing required key event"},
        {R"([1, 2])", bad + "event` for command `cmd`: command cmd missing required key event"},
        {R"("event")", bad + "event` for command `cmd`: command cmd missing required key event"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_as<MixedArgs>(c.text, show_mixed), c.outcome);
    }
    // Raw bytes hold no keys: even a field that may be left out is refused.
    EXPECT_EQ(read_as<MixedArgs>(R"({"event": "e"})", show_mixed, /*bytes_payload=*/true),
              "invalid args `label` for command `cmd`: command cmd expected a value for key label but the IPC call "
              "used a bytes payload");
}

}  // namespace
