/*
 * Loads a bundle's Info.json once at construction and answers its facts, falling back to the
 * executable's name or "en" when a key is missing or empty. Resources and string tables are looked
 * up through lookupLanguages: the preferred languages, from an override or the environment, plus
 * the development region, each tag followed by its language-only parent. String tables are parsed
 * on first use and cached per language and table under the bundle's mutex. The main bundle and the
 * language override sit in process-wide slots behind a separate mutex.
 */
#include "platform/foundation/bundle.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// This single mutex guards both the main-bundle slot and the language override.
std::mutex& globalMutex() {
  static std::mutex mutex;
  return mutex;
}
std::unique_ptr<Bundle>& mainSlot() {
  static NoDestructor<std::unique_ptr<Bundle>> bundle;
  return *bundle;
}
std::optional<std::vector<std::string>>& languageOverride() {
  static NoDestructor<std::optional<std::vector<std::string>>> languages;
  return *languages;
}

fs::path executablePath() {
  std::error_code error;
  // On failure an empty path comes back and nothing is reported.
  return fs::read_symlink("/proc/self/exe", error);
}

fs::path findMainBundle() {
  // A variable that is set but empty is ignored.
  if (const char* dir = std::getenv("PLATFORM_BUNDLE_DIR"); dir && *dir) return dir;
  fs::path exe = executablePath();
  std::error_code error;
  fs::path beside = exe.parent_path() / (exe.filename().string() + ".resources");
  if (fs::is_directory(beside, error)) return beside;
  fs::path shared = exe.parent_path().parent_path() / "share" / exe.filename();
  if (fs::is_directory(shared, error)) return shared;
  // With neither folder present the bundle points at the missing "<exe>.resources", so every read
  // fails and the facts stay empty.
  return beside;
}

// "de_DE.UTF-8@euro" -> "de-DE"
std::string languageTag(std::string locale) {
  for (char stop : {'.', '@'}) {
    auto at = locale.find(stop);
    if (at != std::string::npos) locale.resize(at);
  }
  for (auto& c : locale) {
    if (c == '_') c = '-';
  }
  return locale;
}

void addWithParent(std::vector<std::string>& out, const std::string& tag) {
  // "C" and "POSIX" name no language, so they add nothing.
  if (tag.empty() || tag == "C" || tag == "POSIX") return;
  // A tag already present keeps its earlier, higher-priority place.
  auto add = [&](const std::string& t) {
    for (const auto& existing : out) {
      if (existing == t) return;
    }
    out.push_back(t);
  };
  add(tag);
  auto dash = tag.find('-');
  // Only the part before the first dash becomes the parent: "zh-Hant-TW" adds "zh", not "zh-Hant".
  if (dash != std::string::npos) add(tag.substr(0, dash));
}

}  // namespace

Bundle::Bundle(fs::path folder) : folder_(std::move(folder)), info_(Value::object()) {
  auto text = readWholeFile(folder_ / "Info.json");
  // A missing Info.json leaves info_ an empty object without logging.
  if (!text) return;
  auto parsed = parseJson(*text);
  if (parsed && parsed->is_object()) {
    info_ = std::move(*parsed);
  } else {
    logf(LogLevel::Error, "bundle %s: Info.json is not a JSON object; using no facts", folder_.c_str());
  }
}

Bundle& Bundle::mainBundle() {
  std::lock_guard lock(globalMutex());
  auto& slot = mainSlot();
  // Created on first call; setMainBundlePath later replaces the slot and destroys the bundle it
  // held.
  if (!slot) slot = std::make_unique<Bundle>(findMainBundle());
  return *slot;
}

void Bundle::setMainBundlePath(const fs::path& folder) {
  std::lock_guard lock(globalMutex());
  mainSlot() = std::make_unique<Bundle>(folder);
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const { return memberOf(info_, key); }

std::string Bundle::infoString(const char* key) const { return stringAt(info_, key).value_or(""); }

std::string Bundle::executable() const {
  auto name = infoString("executable");
  return name.empty() ? executablePath().filename().string() : name;
}

std::string Bundle::bundleIdentifier() const {
  auto id = infoString("identifier");
  // Falls back through executable(), so an empty bundle answers the running program's file name.
  return id.empty() ? executable() : id;
}

std::string Bundle::shortVersion() const { return infoString("shortVersion"); }
std::string Bundle::buildVersion() const { return infoString("buildVersion"); }
std::string Bundle::displayName() const { return infoString("displayName"); }

std::string Bundle::name() const {
  auto value = infoString("name");
  return value.empty() ? executable() : value;
}

std::string Bundle::developmentRegion() const {
  auto region = infoString("developmentRegion");
  return region.empty() ? "en" : region;
}

std::vector<std::string> Bundle::preferredLanguages() {
  {
    std::lock_guard lock(globalMutex());
    // The override replaces the environment entirely and is returned as given, without parents
    // added.
    if (languageOverride()) return *languageOverride();
  }
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string all = list;
    size_t start = 0;
    // "<=" also tries the empty piece after a trailing colon; languageTag gives "" there and
    // addWithParent drops it. "de_DE:fr" yields de-DE, de, fr.
    while (start <= all.size()) {
      auto colon = all.find(':', start);
      // With no colon left, npos minus start is huge and substr takes the rest of the string.
      addWithParent(out, languageTag(all.substr(start, colon - start)));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  // Only the first of these that is set and non-empty counts, and it lands after every LANGUAGE
  // entry.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(variable); value && *value) {
      addWithParent(out, languageTag(value));
      break;
    }
  }
  return out;
}

void Bundle::setPreferredLanguages(std::vector<std::string> languages) {
  std::lock_guard lock(globalMutex());
  if (languages.empty()) {
    languageOverride().reset();
  } else {
    languageOverride() = std::move(languages);
  }
}

std::vector<std::string> Bundle::lookupLanguages() const {
  auto languages = preferredLanguages();
  // The development region goes last, as the final language tried before the top of the bundle or
  // the key itself.
  addWithParent(languages, developmentRegion());
  return languages;
}

std::optional<fs::path> Bundle::pathForResource(const std::string& name, const std::string& type) const {
  std::string file = type.empty() ? name : name + "." + type;
  // Any name containing ".." is refused and finds nothing.
  if (file.empty() || file.find("..") != std::string::npos) return std::nullopt;
  std::error_code error;
  for (const auto& language : lookupLanguages()) {
    fs::path candidate = folder_ / "strings" / language / file;
    // exists matches files and folders alike; an error counts as absent.
    if (fs::exists(candidate, error)) return candidate;
  }
  fs::path candidate = folder_ / file;
  if (fs::exists(candidate, error)) return candidate;
  return std::nullopt;
}

const Value& Bundle::table(const std::string& language, const std::string& name) const {
  // Missing or malformed tables are cached as empty objects too, so each file is read at most once
  // per language and table.
  std::string cacheKey = language + "/" + name;
  auto found = tables_.find(cacheKey);
  if (found != tables_.end()) return found->second;
  Value entries = Value::object();
  fs::path file = folder_ / "strings" / language / (name + ".json");
  if (auto text = readWholeFile(file)) {
    auto parsed = parseJson(*text);
    if (parsed && parsed->is_object()) {
      entries = std::move(*parsed);
    } else {
      logf(LogLevel::Error, "string table %s is not a JSON object; ignored", file.c_str());
    }
  }
  // Callers hold mutex_, since tables_ is shared across const calls; map nodes do not move, so the
  // returned reference stays valid.
  return tables_.emplace(cacheKey, std::move(entries)).first->second;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
  const std::string name = table.empty() ? "Localizable" : table;
  // Worked out before taking mutex_, which then guards only table loading and lookup.
  auto languages = lookupLanguages();
  {
    std::lock_guard lock(mutex_);
    for (const auto& language : languages) {
      if (auto text = stringAt(this->table(language, name), key)) return *text;
    }
  }
  // A key found in no table falls back to value, or to the key when value is empty.
  return value.empty() ? key : value;
}

std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> out;
  std::error_code error;
  // Stops quietly at the first error, so a bundle without a strings folder lists no localizations.
  for (fs::directory_iterator it(folder_ / "strings", error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error)) out.push_back(it->path().filename().string());
  }
  return out;
}

}  // namespace platform
