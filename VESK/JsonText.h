#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// Every JSON text that arrives from outside (the bus, the app, the database, a restored
// file) is checked with this before any reader sees it, so that no reader builds a tree
// that is too deep or too large, or reads a text other than the one checked.

// The readers recurse once per level and so do copying, comparing, writing and destroying
// the value they build; a server thread has a stack of 100 KiB. No real message comes near
// this depth.
constexpr int kMaxJsonNesting = 128;

// A value costs the readers about a hundred bytes, many times its text. The largest real
// messages (a home's states, an inclusion report, a restore whose file is one base64 text)
// hold a few thousand values.
constexpr std::size_t kMaxJsonValues = 100'000;

enum class JsonTextFault : std::uint8_t {
    none,
    // More than kMaxJsonNesting arrays and objects open at once.
    tooDeep,
    // More than kMaxJsonValues values.
    tooManyValues,
    // A zero byte outside a string: both readers take it for the end of the text and would
    // ignore what follows it.
    zeroByte,
    // A \u escape of half a surrogate pair that is not followed (or preceded) by the other
    // half: the readers would build text that is not UTF-8, or join halves of two pairs.
    unpairedSurrogate,
    // Anything but white space and comments after the document, which a reader would ignore.
    textAfterDocument,
    // A number outside the JSON grammar ("-", "05", "5.", "-.5", "+5", "0x10", "NaN"), or a
    // word other than true, false and null: one reader reads some of them as other numbers.
    badNumber,
    // A number whose magnitude no double holds ("1e400"): a reader could only make it
    // infinity or the largest double, neither of which the sender wrote. Numbers too small
    // for a double are zero, as both readers read them.
    numberOutOfRange,
    // A byte order mark before the document: JSON has none, and one reader skips it while
    // the other refuses the text.
    byteOrderMark,
};

struct JsonTextCheck {
    JsonTextFault fault = JsonTextFault::none;
    // The byte at which the fault was found; the text's size when there is none.
    std::size_t position = 0;
    // The member names of all objects: the tree a reader builds of valid text holds fewer
    // members only when an object repeats a name, of which the readers keep the last.
    std::size_t memberNames = 0;

    bool ok() const { return fault == JsonTextFault::none; }
};

// The first fault of the text, scanning from its start. Brackets, commas, colons and zero
// bytes in strings and in comments (which one of the readers accepts) do not count. Every
// number and literal is checked whole; the rest of the grammar is left to the reader.
JsonTextCheck checkJsonText(std::string_view text);

// What the fault is, as a phrase for a log line: "nesting deeper than 128 levels".
std::string describeJsonTextFault(JsonTextFault fault);

// Reads the text as one JSON document with the bus library, strictly: no comments, nothing
// but white space after the document, no member name twice in one object (the later member
// would silently win), and within the limits above. Throws the library's parse error.
nlohmann::json parseCheckedJson(std::string_view text);
