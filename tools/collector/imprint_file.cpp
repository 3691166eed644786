/*
 * Turns the imprint file's JSON text into two checksummed imprints: one holding every property of
 * the file, for /unify_logs, and one holding only "iscfg" set to "1", for /zcfg. parseImprintFile
 * checks the top level and hands each property to propertyValue, or to addEventList for the two
 * list keys, which also adds their "_ver" companions. withChecksum then finishes each dictionary.
 * Every refusal throws ImprintFileError through refuse, so a bad file yields no imprint at all.
 * When the text does not parse, TextCheck walks it a second time only to say where it stopped or
 * how deeply it nests.
 */
#include "tools/collector/imprint_file.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "analytics/envelope/lk_envelope_crypto.h"
#include "platform/foundation/json.h"
#include "tools/collector/event_filter_lists.h"

namespace collector {

using larkspur::LKTDict;
using larkspur::LKTImprint;
using larkspur::LKTImprintValue;
using platform::Value;

// Must itself pass parseImprintFile: prepareDataFolder writes it into a fresh folder, and
// ImprintSource refuses to start on a file it cannot load.
const char* const kDefaultImprintFile = R"({
  "version": 1,
  "properties": {
    "report_policy": "1",
    "defcon": "0",
    "domain_p": null,
    "domain_s": null
  }
}
)";

// Describes the rules that parseImprintFile and its helpers enforce, so a change to one must be
// made in the other.
const char* const kImprintFileHelp = R"(IMPRINT FILE
  A JSON object, re-read whenever it changes (a file that does not read keeps the last good
  imprint in force, and says why in the log):
    {"version": 1, "properties": {"report_policy": "6", "report_interval": 600, ...}}
  "version" is the imprint's version (a 32-bit integer, 1 when absent). Each property is one
  imprint key; its value is
    a text or an integer    the value (an integer is sent as its decimal text)
    null                    the key without a value: the library deletes its stored value
    {"value": V, "ts": T, "guid": G}
                            V as above, T the value's time stamp in milliseconds (default:
                            the file's modification time), G its origin (default
                            "larkspur-collector")
  Keys the library acts on include report_policy (1 batch, 6 interval, 8 smart, 11 real
  time), report_interval (seconds), defcon (0 to 3), codex ("1" encrypt, "0" do not; absent:
  the application decides), domain_p and domain_s (upload hosts), cfgfd (field configuration),
  lkid, and any other key is passed on as it is. The library keeps every key it was sent until a
  later imprint replaces it or sends it as null, so the default file sends the settings that
  matter explicitly, and sends domain_p and domain_s as null so that overrides from another
  server end and the library uses the hosts it was built with.
  Event lists: "ekv_wl" (white list) and "ekv_bl" (black list) may be arrays of event ids; they
  are sent in the library's list formats together with their versions "ekv_wl_ver" and
  "ekv_bl_ver" (the library drops a list at its next start when the version is missing). null
  or an empty array removes the list from the library. A text is sent as it is.
  "iscfg" is refused: it is reserved for the answers to /zcfg, which always carry it and
  nothing else, so that the library leaves its first-start state.
)";

namespace {

// Given to every value that names no "guid", including the list versions and the "iscfg" value
// this file adds on its own.
constexpr const char* kDefaultGuid = "larkspur-collector";
// The only two keys whose array values become list texts; isListKey compares against exactly these
// two entries.
const char* const kListKeys[] = {"ekv_wl", "ekv_bl"};

// Throwing ends the whole parse at the first problem, and the caller sees only this reason text.
[[noreturn]] void refuse(const std::string& reason) { throw ImprintFileError(reason); }

// Reads a text the way the parser does without building anything, to say why it was refused:
// where a syntax error stopped the parser, or how deep the text nests.
class TextCheck : public nlohmann::json_sax<Value> {
 public:
  // Value callbacks accept everything and build nothing, because only the nesting depth and the
  // error position are wanted.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Objects and arrays count toward the same depth, so [{"a": 1}] is two levels deep.
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  // Returning false ends the walk at the first error, so start_ and detail_ describe that error
  // alone.
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& error) override {
    // The parser counts bytes from 1 and stops at the end of the token it could not take. A
    // structural character ("unexpected '}'") is that last byte; its token text also holds
    // whatever came since the last string, number or word, so only the last byte is placed.
    // Other tokens are placed at their start (a control character in the token is shown as
    // "<U+001F>", and then only its last byte is placed).
    std::string what = error.what();
    bool structural = false;
    for (const char* unexpected :
         {"unexpected '{'", "unexpected '}'", "unexpected '['", "unexpected ']'", "unexpected ':'", "unexpected ','"}) {
      structural = structural || what.find(unexpected) != std::string::npos;
    }
    // For {"a":1,} the parser reports "unexpected '}'" at position 8, counted from 1; length is 1,
    // so start_ is 7, the 0-based offset of '}'.
    size_t length = structural || lastToken.find("<U+") != std::string::npos ? 1 : lastToken.size();
    // A position smaller than the token length would wrap around below zero, so the offset is held
    // at 0 instead.
    start_ = position > length ? position - length : 0;
    detail_ = std::move(what);
    return false;
  }

  // "line L, column C: what the parser expected", both from 1 (the column in bytes); nothing
  // when the text is valid JSON.
  std::optional<std::string> syntaxError(std::string_view text) const {
    // detail_ is set only in parse_error, so a walk that ran to its end, or stopped in enter,
    // reports no syntax error here.
    if (detail_.empty()) return std::nullopt;
    size_t offset = std::min(start_, text.size());
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    }
    // The parser's own account follows "column N: " in its message; only that part is kept.
    std::string what = detail_;
    // When the message has no "column " or no ": " after it, the whole message is kept.
    if (auto column = what.find("column "); column != std::string::npos) {
      if (auto colon = what.find(": ", column); colon != std::string::npos) what = what.substr(colon + 2);
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1) + ": " + what;
  }
  size_t deepest() const { return deepest_; }

 private:
  bool enter() {
    // deepest_ keeps rising past the limit, and false is returned at depth kMaxValueNesting + 1,
    // so deepest() then exceeds the limit by exactly one.
    deepest_ = std::max(deepest_, ++depth_);
    return depth_ <= platform::kMaxValueNesting;
  }
  bool leave() {
    --depth_;
    return true;
  }
  size_t depth_ = 0, deepest_ = 0, start_ = 0;
  std::string detail_;
};

bool isListKey(const std::string& key) { return key == kListKeys[0] || key == kListKeys[1]; }

// null means the key is sent without a value. An integer goes out as its decimal text, so 600
// becomes "600". Booleans, fractions, arrays and objects are refused.
std::optional<std::string> valueText(const std::string& key, const Value& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  refuse("property \"" + key + "\": a value is a text, an integer or null");
}

// Refuses any id that is not a text or is empty. Duplicates and order are kept as given.
std::vector<std::string> eventIds(const std::string& key, const Value& list) {
  std::vector<std::string> ids;
  for (const auto& id : list) {
    if (!id.is_string() || id.get<std::string>().empty()) refuse("property \"" + key + "\": event ids are texts");
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

// A bare text, integer or null takes defaultTs and kDefaultGuid. An object may set only "value",
// "ts" and "guid". A missing "value" reads as null, so {"ts": 5} deletes the key with time stamp
// 5.
LKTImprintValue propertyValue(const std::string& key, const Value& entry, int64_t defaultTs) {
  if (!entry.is_object()) return LKTImprintValue::initWithValue(valueText(key, entry), defaultTs, kDefaultGuid);
  for (const auto& [member, ignored] : entry.items()) {
    if (member != "value" && member != "ts" && member != "guid") {
      refuse("property \"" + key + "\": unknown member \"" + member + "\"");
    }
  }
  const Value& ts = entry.contains("ts") ? entry["ts"] : Value(defaultTs);
  const Value& guid = entry.contains("guid") ? entry["guid"] : Value(kDefaultGuid);
  // Both checks also apply to the defaults, which always pass.
  if (!ts.is_number_integer()) refuse("property \"" + key + "\": \"ts\" is an integer");
  if (!guid.is_string()) refuse("property \"" + key + "\": \"guid\" is a text");
  return LKTImprintValue::initWithValue(valueText(key, entry.value("value", Value())), ts.get<int64_t>(),
                                        guid.get<std::string>());
}

// An event list given as ids becomes its list text; its version travels with it unless the
// file names one. An empty list, or null, clears the library's list through its version alone.
void addEventList(LKTDict<LKTImprintValue>& properties, const std::string& key, const Value& entry,
                  const Value& allEntries, int64_t defaultTs) {
  std::string versionKey = key + "_ver";
  // Looks in the file's whole "properties" object: a version the file names is set by the main
  // loop through propertyValue, and this function never overrides it.
  bool versionGiven = allEntries.contains(versionKey);
  if (entry.is_null() || (entry.is_array() && entry.empty())) {
    // Only the version is sent, as null; the list key itself is not sent. A version the file names
    // is left to stand even here.
    if (!versionGiven) properties[versionKey] = LKTImprintValue::initWithValue(std::nullopt, defaultTs, kDefaultGuid);
    return;
  }
  std::optional<std::string> text;
  if (entry.is_array()) {
    auto ids = eventIds(key, entry);
    // isListKey admits only two keys, so any key other than ekv_wl is ekv_bl.
    text = key == "ekv_wl" ? whiteListText(ids) : blackListText(ids);
    properties[key] = LKTImprintValue::initWithValue(text, defaultTs, kDefaultGuid);
  } else {
    properties[key] = propertyValue(key, entry, defaultTs);
    // The version is taken from whatever text results, so {"value": null} sends the list as null
    // and adds no version.
    text = properties[key].value();
  }
  if (!versionGiven && text) {
    // The version is derived from the exact text sent, so it follows every change to the ids.
    properties[versionKey] = LKTImprintValue::initWithValue(listVersion(*text), defaultTs, kDefaultGuid);
  }
}

LKTImprint withChecksum(LKTDict<LKTImprintValue> properties, int32_t version) {
  // The imprint is built without a checksum first, because the checksum is computed over the
  // finished imprint; any later change to it would need a new one.
  auto imprint = LKTImprint::initWithProperty(std::move(properties), version, std::nullopt);
  imprint.setChecksum(larkspur::generateImprintChecksum(imprint));
  return imprint;
}

int32_t imprintVersion(const Value& root) {
  if (!root.contains("version")) return 1;
  const Value& version = root["version"];
  // Values outside the int32_t range, such as 4294967296 or -2147483649, are refused rather than
  // cut down to fit.
  if (!version.is_number_integer() || version.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
      version.get<int64_t>() > std::numeric_limits<int32_t>::max()) {
    refuse("\"version\" is a 32-bit integer");
  }
  return static_cast<int32_t>(version.get<int64_t>());
}

}  // namespace

ImprintAnswers parseImprintFile(std::string_view text, int64_t defaultTs) {
  auto root = platform::parseJson(text);
  // The second walk runs only after a failed parse. When it finds neither a syntax error nor
  // excess depth, the generic message below applies.
  if (!root) {
    TextCheck check;
    (void)Value::sax_parse(text.begin(), text.end(), &check);
    if (auto syntax = check.syntaxError(text)) refuse("the file is not JSON: " + *syntax);
    if (check.deepest() > platform::kMaxValueNesting) {
      refuse("the file nests deeper than " + std::to_string(platform::kMaxValueNesting) + " levels");
    }
  }
  // Also refuses valid JSON that is not an object, such as [1] or "text".
  if (!root || !root->is_object()) refuse("the file is not a JSON object");
  for (const auto& [member, ignored] : root->items()) {
    if (member != "version" && member != "properties") refuse("unknown member \"" + member + "\"");
  }
  int32_t version = imprintVersion(*root);
  // A missing "properties" reads as an empty object, so {"version": 2} gives an imprint with no
  // properties.
  Value entries = root->value("properties", Value::object());
  if (!entries.is_object()) refuse("\"properties\" is an object");

  LKTDict<LKTImprintValue> properties;
  for (const auto& [key, entry] : entries.items()) {
    if (key.empty()) refuse("a property has an empty name");
    // Refused here so that a file cannot end the library's first-start state through /unify_logs.
    if (key == "iscfg") refuse("\"iscfg\" is reserved for the answers to /zcfg");
    if (isListKey(key)) {
      addEventList(properties, key, entry, entries, defaultTs);
    } else {
      properties[key] = propertyValue(key, entry, defaultTs);
    }
  }
  // Carries only "iscfg", stamped with defaultTs, and shares the version of the logs imprint.
  LKTDict<LKTImprintValue> config;
  config["iscfg"] = LKTImprintValue::initWithValue("1", defaultTs, kDefaultGuid);
  return {withChecksum(std::move(properties), version), withChecksum(std::move(config), version)};
}

}  // namespace collector
