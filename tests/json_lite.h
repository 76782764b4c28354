// Just enough JSON reading to check what `splintra params --json` prints:
// a strict parser for objects, arrays, strings, integers, true, false and null.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace splintra::testing::json {

// A parsed value that owns its contents. type tells which one of the other fields was filled; the
// rest keep their defaults.
struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    int64_t number = 0;
    std::string string;
    std::vector<Value> array;
    std::map<std::string, Value> object;

    // Throws on a missing key or a value that isn't an object, so a wrong path fails with the
    // key's name instead of yielding an empty value.
    const Value &operator[](const std::string &key) const {
        const auto it = object.find(key);
        if (type != Type::Object || it == object.end()) throw std::runtime_error("no key " + key);
        return it->second;
    }
    // False for anything but an object too, since the parser leaves the map empty there.
    bool has(const std::string &key) const { return object.count(key) != 0; }
};

// Recursive descent over one text: value() picks the rule from the next character and calls itself
// for members and elements. i_ only moves forward, so a parser reads one document, and the first
// error ends the parse by throwing.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Value document() {
        Value v = value();
        skip_space();
        if (i_ != s_.size()) fail("text after the document");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string &why) const {
        throw std::runtime_error("JSON: " + why + " at offset " + std::to_string(i_));
    }
    void skip_space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    // Skips blanks even when c is not there; callers rely on that only between tokens, never
    // inside a string.
    bool take(char c) {
        skip_space();
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected '") + c + "'");
    }
    // Doesn't look at what follows the word: "truex" matches here, and the leftover x is refused
    // by the caller.
    bool take_word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    Value value() {
        skip_space();
        if (i_ >= s_.size()) fail("unexpected end");
        Value v;
        // Kept because take_word moves i_ on; the boolean is later told from this first letter.
        const char c = s_[i_];
        if (c == '{') {
            v.type = Value::Type::Object;
            ++i_;
            if (take('}')) return v;
            // A comma must be followed by another key, so a trailing one fails in string(). In an
            // array it fails in integer().
            do {
                skip_space();
                const std::string key = string();
                expect(':');
                if (!v.object.emplace(key, value()).second) fail("duplicate key " + key);
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            v.type = Value::Type::Array;
            ++i_;
            if (take(']')) return v;
            do v.array.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.type = Value::Type::String;
            v.string = string();
        } else if (take_word("true") || take_word("false")) {
            v.type = Value::Type::Bool;
            v.boolean = c == 't';
        } else if (take_word("null")) {
        } else {
            v.type = Value::Type::Number;
            v.number = integer();
        }
        return v;
    }

    std::string string() {
        if (i_ >= s_.size() || s_[i_] != '"') fail("expected a string");
        std::string out;
        for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
            if (static_cast<unsigned char>(s_[i_]) < 0x20) fail("control character in a string");
            if (s_[i_] != '\\') {
                out += s_[i_];
                continue;
            }
            if (++i_ >= s_.size()) fail("unfinished escape");
            const char e = s_[i_];
            if (e == 'u') {
                // i_ is on the u, so the four digits after it end at i_ + 4, which must still lie
                // inside the text.
                if (i_ + 4 >= s_.size()) fail("unfinished escape");
                out += static_cast<char>(std::stoi(std::string(s_.substr(i_ + 1, 4)), nullptr, 16));
                i_ += 4;
            } else if (e == '"' || e == '\\' || e == '/') {
                out += e;
            } else {
                fail("unknown escape");
            }
        }
        if (i_ >= s_.size()) fail("unfinished string");
        ++i_;
        return out;
    }

    // Stops at the first character that isn't a digit: 1.5 reads as 1, and ".5" then fails in the
    // caller. A number too large for stoll throws std::out_of_range.
    int64_t integer() {
        const std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        if (i_ == start || (i_ == start + 1 && s_[start] == '-')) fail("expected a value");
        return std::stoll(std::string(s_.substr(start, i_ - start)));
    }

    // A view, not a copy: the text must outlive the parser. The returned Value doesn't depend on
    // it.
    std::string_view s_;
    std::size_t i_ = 0;
};

inline Value parse(std::string_view text) { return Parser(text).document(); }

}  // namespace splintra::testing::json
