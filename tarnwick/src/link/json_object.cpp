/*
 * Parses a text that must hold exactly one JSON object, with blanks around it and nothing else,
 * and returns its top-level members in their order. JsonReader walks the text once with a single
 * cursor, pos_. Object reads the members, Value sorts each value by its first character, and
 * String and Number fill in the value's text. Nested objects and arrays are checked for syntax
 * only and come back as Kind::Other with no text. Any syntax error, including trailing text, makes
 * the whole result nullopt.
 */
#include "link/json_object.h"

#include <cstdint>

namespace tarnwick::link {
namespace {

class JsonReader {
public:
    explicit JsonReader(std::string_view in) : in_(in) {}

    // An empty object "{}" gives an empty vector, not nullopt.
    std::optional<std::vector<JsonMember>> Object() {
        std::vector<JsonMember> members;
        Blank();
        if (!Eat('{')) return std::nullopt;
        Blank();
        if (!Eat('}')) {
            for (;;) {
                Blank();
                std::string key;
                JsonValue value;
                if (!String(key)) return std::nullopt;
                Blank();
                if (!Eat(':')) return std::nullopt;
                // Top-level values count as depth 1, so kMaxDepth bounds the recursion of Value on
                // deeply nested input.
                if (!Value(value, 1)) return std::nullopt;
                // A key that appears twice is kept twice, in text order; nothing here merges or
                // refuses duplicates.
                members.push_back({std::move(key), std::move(value)});
                Blank();
                if (Eat('}')) break;
                if (!Eat(',')) return std::nullopt;
            }
        }
        Blank();
        // Trailing text after the closing brace, such as "{} x", fails the whole parse.
        if (pos_ != in_.size()) return std::nullopt;
        return members;
    }

private:
    static constexpr int kMaxDepth = 32;

    bool Eat(char c) {
        if (pos_ < in_.size() && in_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void Blank() {
        while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
            ++pos_;
    }
    // Matches the word only; it does not check the next character. For "trueX", the caller fails
    // at 'X' because it expects ',' or a closing bracket there.
    bool Word(std::string_view w) {
        if (in_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    // Encodes a code point as UTF-8. For example, 0x1F600 is at least 0x10000, so it takes four
    // bytes: F0 9F 98 80.
    static void Utf8(std::uint32_t cp, std::string &out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Fails on fewer than four characters left or on any non-hex digit. The cursor may already
    // have moved by then, but the whole parse fails anyway.
    bool Hex4(std::uint32_t &v) {
        if (in_.size() - pos_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = in_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    // A string; a zero character (escaped) is refused, since the texts end up
    // zero-terminated.
    bool String(std::string &out) {
        if (!Eat('"')) return false;
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '"') return true;
            // Raw control characters must be escaped. Bytes of 0x80 and above are copied unchanged
            // and are not checked as UTF-8.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= in_.size()) return false;
            switch (in_[pos_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!Hex4(cp) || cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                Utf8(cp, out);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    // Keeps the number's source text, not its value, so no precision is lost here. A number
    // written with '.' or an exponent is marked as not integral.
    bool Number(JsonValue &v) {
        const std::size_t start = pos_;
        Eat('-');
        // A leading zero ends the integer part. For "01", the number is read as "0", and then the
        // object fails at '1'.
        if (Eat('0')) {
        } else if (pos_ < in_.size() && in_[pos_] >= '1' && in_[pos_] <= '9') {
            while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
        } else {
            return false;
        }
        bool integral = true;
        if (Eat('.')) {
            integral = false;
            if (pos_ >= in_.size() || in_[pos_] < '0' || in_[pos_] > '9') return false;
            while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
        }
        if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (!Eat('+')) Eat('-');
            if (pos_ >= in_.size() || in_[pos_] < '0' || in_[pos_] > '9') return false;
            while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
        }
        v.kind = JsonValue::Kind::Number;
        v.text = std::string(in_.substr(start, pos_ - start));
        v.integral = integral;
        return true;
    }
    bool Value(JsonValue &v, int depth) {
        if (depth > kMaxDepth) return false;
        Blank();
        if (pos_ >= in_.size()) return false;
        const char c = in_[pos_];
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return String(v.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return Number(v);
        // Containers and the literals true, false and null all come back as Other, with text left
        // empty.
        v.kind = JsonValue::Kind::Other;
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            Blank();
            if (Eat(close)) return true;
            for (;;) {
                JsonValue inner;
                if (c == '{') {
                    Blank();
                    std::string key;
                    if (!String(key)) return false;
                    Blank();
                    if (!Eat(':')) return false;
                }
                // Inner values are parsed only to check them; they are then thrown away.
                if (!Value(inner, depth + 1)) return false;
                Blank();
                if (Eat(close)) return true;
                if (!Eat(',')) return false;
            }
        }
        return Word("true") || Word("false") || Word("null");
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

} // namespace

// Each call uses a fresh reader, so no state is kept between calls.
std::optional<std::vector<JsonMember>> ReadJsonObject(std::string_view text) {
    return JsonReader(text).Object();
}

} // namespace tarnwick::link
