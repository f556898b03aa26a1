// A small JSON reader for the interop manifest: objects, arrays, strings,
// numbers, true/false/null. Throws std::runtime_error on malformed input.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testjson {

struct Value {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    bool b = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> fields;

    bool has(const std::string& key) const { return fields.count(key) != 0; }
    const Value& operator[](const std::string& key) const;
    std::string str(const std::string& key, const std::string& fallback = "") const;
    double num(const std::string& key, double fallback = 0) const;
};

Value parse(std::string_view text);
Value parse_file(const std::string& path);

} // namespace testjson
