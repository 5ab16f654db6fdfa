// A strict reader of the JSON objects the link carries as text (the
// water-control parameters, the QR-code request): RFC 8259 grammar, blanks
// around the object and nothing after it. Only the top-level members are
// kept; nested values are checked for their syntax and skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::link {

struct JsonValue {
    enum class Kind { Number, String, Other } kind = Kind::Other;
    // A string's value (UTF-8; a zero character is refused, since the texts
    // end up zero-terminated), or a number as written.
    std::string text;
    bool integral = false;  // a number without fraction or exponent
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// The members in the order written (a repeated name each time), or nothing
// when the text is not exactly one JSON object.
std::optional<std::vector<JsonMember>> ReadJsonObject(std::string_view text);

} // namespace tarnwick::link
