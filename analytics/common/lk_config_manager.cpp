/*
 * Turns the server's "cfgfd" imprint text into a table of header and inner field switches, stores
 * it as a keyed archive, and answers whether a field may be collected. serverConfigDic splits the
 * text and turns each decimal mask into a binary string, and LKReverse_localArr maps bit i,
 * counted from the least significant end, to the i-th name of the header or inner list. The order
 * of those lists is therefore the meaning of the bits. doIsValidField loads the server file lazily
 * under the lock and treats unknown fields as on; updateServerConfig refreshes both the file and
 * memory.
 */
#include "analytics/common/lk_config_manager.h"

#include <cstdlib>

#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_imprint_property.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {

// Always yields at least one piece and keeps empty ones: "a@" gives "a" and "". The last piece
// takes the rest because a length of npos minus start still reaches the end.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    auto at = text.find(separator, start);
    pieces.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

// The number at the start of the text, as the phone's string conversions read it (0 for none).
int64_t leadingInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// A missing file, undecodable bytes or anything but a dictionary all come back as a null value,
// which callers treat as no table.
Value readArchive(const std::filesystem::path& file) {
  auto bytes = platform::readWholeFile(file);
  if (!bytes) return Value();
  auto value = platform::unarchivedObject(platform::Bytes(bytes->begin(), bytes->end()));
  return value && value->is_object() ? *value : Value();
}

// If archiving fails, nothing is written and the old file stays; otherwise the file is replaced
// atomically with owner-only permissions.
void writeArchive(const std::filesystem::path& file, const Value& config) {
  auto bytes = platform::archivedData(config);
  if (!bytes) return;
  platform::writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                                0600);
}

}  // namespace

LKConfigManager& LKConfigManager::shareInstance() {
  // Never destroyed, so it stays usable from code that runs during static teardown.
  static platform::NoDestructor<LKConfigManager> instance;
  return *instance;
}

// The local table is always the all-on table and overwrites the local file on each construction.
// The server table starts empty, so the first field question loads the file.
LKConfigManager::LKConfigManager() : localConfig_(LKlocalConfigDic()), serverConfig_(Value::object()) {
  saveLocalConfig(localConfig_);
}

const std::vector<std::string>& LKConfigManager::LKlocalConfigHeaderArr() {
  // A name's position in this list is its bit number in the header mask: header_mc is bit 0 (value
  // 1), header_idfa bit 1 (value 2), and so on for all 24. Reordering the list changes what stored
  // masks mean.
  static const platform::NoDestructor<std::vector<std::string>> fields(std::vector<std::string>{"header_mc",
                                                                                                "header_idfa",
                                                                                                "header_idfv",
                                                                                                "header_oid",
                                                                                                "header_utdid",
                                                                                                "header_hostname",
                                                                                                "header_package_name",
                                                                                                "header_app_b_v",
                                                                                                "header_timezone",
                                                                                                "header_mccmnc",
                                                                                                "header_display_name",
                                                                                                "header_language",
                                                                                                "header_is_jailbroken",
                                                                                                "header_device_model",
                                                                                                "header_country",
                                                                                                "header_reserved",
                                                                                                "header_access_subtype",
                                                                                                "header_access",
                                                                                                "header_os_version",
                                                                                                "header_carrier",
                                                                                                "header_app_version",
                                                                                                "header_resolution",
                                                                                                "header_utoken",
                                                                                                "header_os"});
  return *fields;
}

const std::vector<std::string>& LKConfigManager::LKlocalConfigInnerArr() {
  // The same rule holds for the inner mask: inner_mem is bit 0 and inner_sinfo is bit 5.
  static const platform::NoDestructor<std::vector<std::string>> fields(
      std::vector<std::string>{"inner_mem", "inner_winfo", "inner_by", "inner_lbs", "inner_sd", "inner_sinfo"});
  return *fields;
}

Value LKConfigManager::LKlocalConfigDic() {
  Value table = Value::object();
  for (const auto& field : LKlocalConfigHeaderArr()) table[field] = true;
  for (const auto& field : LKlocalConfigInnerArr()) table[field] = true;
  return table;
}

std::string LKConfigManager::LKtoBinarySystemWithDecimalSystem(const std::string& decimal) {
  // Only the leading digits count: "12abc" reads as 12 and becomes "1100". Zero, negative or
  // non-numeric text gives "0", which switches every field of that list off.
  int64_t number = leadingInteger(decimal);
  if (number <= 0) return "0";
  std::string digits;
  for (auto value = static_cast<uint64_t>(number); value > 0; value /= 2)
    digits.insert(digits.begin(), '0' + (value & 1));
  return digits;
}

Value LKConfigManager::LKReverse_localArr(const std::string& binary, const std::vector<std::string>& fields) {
  Value table = Value::object();
  for (size_t i = 0; i < fields.size(); ++i) {
    // Bit i is read from the end of the string, and fields beyond its length are off. With "101"
    // the first and third fields are on, and the second and all later ones are off.
    bool on = i < binary.size() && binary[binary.size() - 1 - i] == '1';
    table[fields[i]] = on;
  }
  return table;
}

Value LKConfigManager::serverConfigDic(const std::string& text) {
  auto pieces = split(text, '@');
  // Needs at least "<version>@<masks>"; extra "@" pieces are ignored. A version below 1000 or
  // empty masks yield the empty table, which callers treat as no configuration.
  if (pieces.size() < 2) return Value::object();
  if (leadingInteger(pieces[0]) < 1000 || pieces[1].empty()) return Value::object();
  auto masks = split(pieces[1], ',');
  if (masks.size() < 2) return Value::object();
  // Example "1200@5,3": header mask 5 is "101", so header_mc and header_idfv are on and the other
  // header fields off. Inner mask 3 is "11", so inner_mem and inner_winfo are on. The two lists
  // share no keys, so update simply merges them.
  Value table = LKReverse_localArr(LKtoBinarySystemWithDecimalSystem(masks[0]), LKlocalConfigHeaderArr());
  table.update(LKReverse_localArr(LKtoBinarySystemWithDecimalSystem(masks[1]), LKlocalConfigInnerArr()));
  return table;
}

std::filesystem::path LKConfigManager::configDirectory() { return LKFileUtility::privateSubfolder("lkconfig"); }
std::filesystem::path LKConfigManager::localFilePath() { return configDirectory() / "localConfig"; }
std::filesystem::path LKConfigManager::serverPath() { return configDirectory() / "serverConfig"; }

Value LKConfigManager::readLocalConfig() { return readArchive(localFilePath()); }
void LKConfigManager::saveLocalConfig(const Value& config) { writeArchive(localFilePath(), config); }
Value LKConfigManager::readServerConfig() { return readArchive(serverPath()); }
void LKConfigManager::saveServerConfig(const Value& config) {
  writeArchive(serverPath(), config);
  // The flag is cleared on the shared instance, whichever object saved, so the next field question
  // rereads the file; the write itself happens before the lock is taken.
  std::lock_guard lock(shareInstance().mutex_);
  shareInstance().serverFileEmpty_ = false;
}

void LKConfigManager::saveConfig(const Value& config, int type) { shareInstance().doSaveConfig(config, type); }

void LKConfigManager::doSaveConfig(const Value& config, int type) {
  if (!config.is_object()) return;
  // Any other type number is ignored.
  if (type == 1) saveLocalConfig(config);
  if (type == 2) saveServerConfig(config);
}

void LKConfigManager::updateServerConfig() {
  auto text = imprintProperty("cfgfd");
  // Nothing happens when the imprint has no "cfgfd" or an empty one; a malformed one still stores
  // an empty table in the file.
  if (!text || text->empty()) return;
  doSaveConfig(serverConfigDic(*text), 2);
  // The table is read back from the file rather than used directly, so memory takes only what was
  // actually stored, and only when it is not empty.
  Value saved = readServerConfig();
  if (saved.is_object() && !saved.empty()) shareInstance().setServerConfig(saved);
}

bool LKConfigManager::isValidField(const std::string& field) { return shareInstance().doIsValidField(field); }

bool LKConfigManager::doIsValidField(const std::string& field) {
  // An empty field name is the one case answered as off without consulting the table.
  if (field.empty()) return false;
  Value table;
  {
    std::lock_guard lock(mutex_);
    // Every fact asks here, so a missing or empty file is read once, not on every question.
    if ((!serverConfig_.is_object() || serverConfig_.empty()) && !serverFileEmpty_) {
      Value loaded = readServerConfig();
      if (loaded.is_object()) serverConfig_ = loaded;
      // Once set, the flag stays until saveServerConfig or setServerConfig clears it.
      serverFileEmpty_ = !loaded.is_object() || loaded.empty();
    }
    // The table is copied so that the lookup below runs without holding the lock.
    table = serverConfig_;
  }
  auto entry = platform::memberOf(table, field);
  // A field absent from the table, or holding anything but a boolean, counts as on.
  if (auto on = platform::boolOf(entry)) return *on;
  return true;
}

Value LKConfigManager::localConfig() const {
  std::lock_guard lock(mutex_);
  return localConfig_;
}

Value LKConfigManager::serverConfig() const {
  std::lock_guard lock(mutex_);
  return serverConfig_;
}

void LKConfigManager::setServerConfig(Value config) {
  std::lock_guard lock(mutex_);
  serverConfig_ = std::move(config);
  // A table set here also clears the empty-file flag, so if this table is empty the next question
  // goes back to the file.
  serverFileEmpty_ = false;
}

}  // namespace larkspur
