#pragma once
// The benchmark's door into a URL parser. parser_entry.cpp is compiled once
// against today's parser (namespace url_current) and once against the
// baseline taken from git (namespace url_baseline); ada_entry.cpp opens the
// same door into the anchor, Ada (namespace url_ada). All are called
// through the same non-inlined functions and compared fairly.

#include <cstddef>
#include <string>
#include <string_view>

#define ORVELLE_URL_ENTRY_DECLARE(ns)                                                     \
    namespace ns {                                                                        \
    class Base;                                                                           \
    /* Parsed once and kept for the life of the process; nullptr if it does not parse. */ \
    const Base* make_base(std::string_view text);                                         \
    /* Parses and drops the result; the length of the href, or 0 on failure. */           \
    std::size_t parse(std::string_view input, const Base* base);                          \
    /* The href, or "failure", with ": " and the message where the parser has one. */     \
    std::string serialise(std::string_view input, const Base* base);                      \
    }

ORVELLE_URL_ENTRY_DECLARE(url_current)
ORVELLE_URL_ENTRY_DECLARE(url_baseline)
ORVELLE_URL_ENTRY_DECLARE(url_ada)
