#pragma once
// The value type of the library's public interface: dictionaries (keys keep their order),
// arrays, texts, numbers and booleans, as nlohmann's ordered JSON.

#include <nlohmann/json.hpp>

namespace larkspur {

using Value = nlohmann::ordered_json;

}  // namespace larkspur
