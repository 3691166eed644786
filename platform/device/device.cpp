/*
 * Reports facts about a Linux machine, shaped into phone-style values, from files under /sys,
 * /proc and /etc, environment variables and libc calls. The root set by setFileSystemRoot is
 * prefixed to every path read through rooted, so the reads can be pointed at another tree. One
 * mutex guards both that root and the stored main-screen record. Values that cannot be read come
 * back as empty strings, zero, -1 or nullopt rather than as errors.
 */
#include "platform/device/device.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/no_destructor.h"
#include "platform/security/crypto.h"

namespace platform {
namespace {

// This one mutex guards both fsRoot and screenSlot.
std::mutex& stateMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& fsRoot() {
  static NoDestructor<std::string> root;
  return *root;
}
ScreenInfo& screenSlot() {
  static ScreenInfo screen;
  return screen;
}

// The root is prefixed directly, so it should carry no trailing slash: "/tmp/fake" +
// "/proc/meminfo" gives "/tmp/fake/proc/meminfo". An empty root leaves the real path.
std::string rooted(const std::string& path) {
  std::lock_guard lock(stateMutex());
  return fsRoot() + path;
}

std::string trim(std::string text) {
  // Trailing NUL bytes are stripped along with whitespace, because device-tree strings can end in
  // a NUL.
  while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '\0')) {
    text.pop_back();
  }
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::string readTrimmed(const std::string& path) { return trim(readWholeFile(rooted(path)).value_or("")); }

// The value of KEY= in an os-release style file, quotes removed.
std::string keyValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 tests for a prefix, so key "NAME" matches "NAME=..." but not
    // "PRETTY_NAME=...". The first matching line wins.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    // When the value starts with a quote, one character is dropped from each end, so "\"Ubuntu\""
    // becomes Ubuntu.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

// The number after "Key:" in a /proc file such as meminfo or status.
std::optional<int64_t> procNumber(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    try {
      // stoll skips leading spaces and stops at the unit, so "MemTotal:   16318480 kB" gives
      // 16318480. Text that is not a number gives nullopt.
      return std::stoll(line.substr(key.size() + 1));
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string addressText(const sockaddr* address) {
  if (!address) return "";
  // The buffer is sized for IPv6 text. Address families other than IPv4 and IPv6 leave it empty,
  // which returns "".
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text));
  }
  return text;
}

}  // namespace

void Device::setFileSystemRoot(const std::string& root) {
  std::lock_guard lock(stateMutex());
  fsRoot() = root;
}

std::string Device::machineModel() {
  for (const char* path :
       {"/sys/class/dmi/id/product_name", "/proc/device-tree/model", "/sys/firmware/devicetree/base/model"}) {
    std::string model = readTrimmed(path);
    if (!model.empty()) return model;
  }
  return "";
}

std::string Device::systemName() {
  // Falls back from NAME in os-release to uname's sysname, and only if uname fails to "Linux".
  std::string name = keyValue(readWholeFile(rooted("/etc/os-release")).value_or(""), "NAME");
  if (!name.empty()) return name;
  utsname info{};
  return ::uname(&info) == 0 ? info.sysname : "Linux";
}

std::string Device::systemVersion() {
  std::string version = keyValue(readWholeFile(rooted("/etc/os-release")).value_or(""), "VERSION_ID");
  if (!version.empty()) return version;
  utsname info{};
  return ::uname(&info) == 0 ? info.release : "";
}

std::string Device::deviceName() {
  char name[256] = {};
  // Passing size - 1 into the zeroed buffer keeps a terminating NUL even if the host name is
  // truncated.
  if (::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

std::string Device::localeCountryCode() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string locale = value;
    auto underscore = locale.find('_');
    // Only the first non-empty variable decides. "en_US.UTF-8" gives "US", while "C" has no
    // underscore and returns "" without trying the later variables.
    if (underscore == std::string::npos) return "";
    std::string country;
    for (size_t i = underscore + 1; i < locale.size() && std::isalpha(static_cast<unsigned char>(locale[i])); ++i) {
      country += static_cast<char>(std::toupper(static_cast<unsigned char>(locale[i])));
    }
    return country;
  }
  return "";
}

int64_t Device::secondsFromGMT() {
  time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is positive east of GMT and includes any daylight-saving offset in effect now.
  return local.tm_gmtoff;
}

ScreenInfo Device::mainScreen() {
  std::lock_guard lock(stateMutex());
  return screenSlot();
}

void Device::setMainScreen(const ScreenInfo& screen) {
  std::lock_guard lock(stateMutex());
  screenSlot() = screen;
}

InterfaceRole Device::roleOf(const std::string& name) {
  // The name "lo", then a "wwan" name prefix, then DEVTYPE=wwan in the interface's uevent file are
  // checked in that order; anything else counts as Lan.
  if (name == "lo") return InterfaceRole::Loopback;
  if (name.rfind("wwan", 0) == 0) return InterfaceRole::Wwan;
  std::string uevent = readWholeFile(rooted("/sys/class/net/" + name + "/uevent")).value_or("");
  if (keyValue(uevent, "DEVTYPE") == "wwan") return InterfaceRole::Wwan;
  return InterfaceRole::Lan;
}

std::vector<InterfaceAddress> Device::interfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !entry->ifa_name) continue;
    int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceAddress address;
    address.name = entry->ifa_name;
    // The loopback flag takes precedence over the name-based checks in roleOf.
    address.role = (entry->ifa_flags & IFF_LOOPBACK) ? InterfaceRole::Loopback : roleOf(address.name);
    // Each role is mapped to the matching phone interface name.
    address.phoneName = address.role == InterfaceRole::Loopback ? "lo0"
                        : address.role == InterfaceRole::Wwan   ? "pdp_ip0"
                                                                : "en0";
    address.ipv6 = family == AF_INET6;
    // An interface counts as up only when it is both administratively up and running.
    address.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
    address.address = addressText(entry->ifa_addr);
    address.netmask = addressText(entry->ifa_netmask);
    // A broadcast address is filled in only for IPv4 entries that have the broadcast flag.
    if (!address.ipv6 && (entry->ifa_flags & IFF_BROADCAST)) address.broadcast = addressText(entry->ifa_broadaddr);
    out.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return out;
}

uint64_t Device::physicalMemory() {
  auto kb = procNumber(readWholeFile(rooted("/proc/meminfo")).value_or(""), "MemTotal");
  // MemTotal is in kB and is multiplied by 1024 to give bytes. A missing or non-positive value
  // gives 0.
  return kb && *kb > 0 ? static_cast<uint64_t>(*kb) * 1024 : 0;
}

std::optional<uint64_t> Device::freeMemory() {
  std::string meminfo = readWholeFile(rooted("/proc/meminfo")).value_or("");
  auto free = procNumber(meminfo, "MemFree");
  // The key "Inactive:" does not match "Inactive(anon):" or "Inactive(file):", because of the
  // colon appended in procNumber.
  auto inactive = procNumber(meminfo, "Inactive");
  if (!free) return std::nullopt;
  // A missing Inactive line counts as 0, but a missing MemFree line gives nullopt.
  return static_cast<uint64_t>(*free + inactive.value_or(0)) * 1024;
}

std::optional<Device::DiskSpace> Device::diskSpace(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // Total space is f_blocks * f_frsize, and free space uses f_bavail, the blocks available to
  // unprivileged users. This path is not passed through rooted.
  return DiskSpace{static_cast<uint64_t>(info.f_blocks) * info.f_frsize,
                   static_cast<uint64_t>(info.f_bavail) * info.f_frsize};
}

std::optional<Device::BootTime> Device::bootTime() {
  // "/proc/stat" holds a line "btime <seconds since 1970>".
  std::istringstream stat(readWholeFile(rooted("/proc/stat")).value_or(""));
  std::string word;
  while (stat >> word) {
    // Takes the word that follows "btime". The BootTime's second field is always 0.
    if (word != "btime" || !(stat >> word)) continue;
    try {
      return BootTime{std::stoll(word), 0};
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

int Device::debuggerAttached() {
  auto status = readWholeFile(rooted("/proc/self/status"));
  // Returns -1 when the status file or its TracerPid line cannot be read, 1 when a tracer is
  // attached and 0 otherwise.
  if (!status) return -1;
  auto tracer = procNumber(*status, "TracerPid");
  if (!tracer) return -1;
  return *tracer != 0 ? 1 : 0;
}

BatteryInfo Device::battery() {
  BatteryInfo info;
  // The first supply with a non-empty capacity file decides the result. If none has one, a default
  // BatteryInfo is returned.
  for (const char* name : {"BAT0", "BAT1", "battery"}) {
    std::string base = std::string("/sys/class/power_supply/") + name;
    std::string capacity = readTrimmed(base + "/capacity");
    if (capacity.empty()) continue;
    info.present = true;
    try {
      // Capacity is a percentage, so "87" gives 0.87. Text that cannot be parsed gives -1.
      info.level = std::stod(capacity) / 100.0;
    } catch (...) {
      info.level = -1;
    }
    std::string status = readTrimmed(base + "/status");
    info.state = status == "Discharging" || status == "Not charging" ? 0
                 : status == "Charging"                              ? 1
                 : status == "Full"                                  ? 2
                                                                     : -1;
    return info;
  }
  return info;
}

std::string Device::machineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id = readTrimmed(path);
    if (!id.empty()) return id;
  }
  return "";
}

// Hashes the machine id, a newline and the vendor key with MD5 and formats the result as an
// uppercase UUID. The same inputs always give the same id, and an empty machine id gives "".
std::string Device::identifierForVendor(const std::string& vendorKey) {
  std::string machine = machineId();
  if (machine.empty()) return "";
  auto digest = Crypto::md5(machine + "\n" + vendorKey);
  // Byte 6 gets version nibble 3, and the top two bits of byte 8 become binary 10.
  digest[6] = static_cast<uint8_t>((digest[6] & 0x0f) | 0x30);  // name-based UUID layout
  digest[8] = static_cast<uint8_t>((digest[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < digest.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 split the 16 bytes into hex groups of 8, 4, 4, 4 and 12
    // digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

}  // namespace platform
