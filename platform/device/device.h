#pragma once
// Device: facts about this machine and its user's environment, read from Linux (/sys, /proc,
// /etc/os-release, getifaddrs, statvfs, the locale environment). A fact that cannot be read
// answers its empty form (empty text, nothing, -1 where stated); nothing here throws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How an interface maps onto the phone's: a LAN interface (wired or wireless) plays "en0", a
// WWAN modem "pdp_ip0".
enum class InterfaceRole { Loopback, Lan, Wwan };

struct InterfaceAddress {
  std::string name;       // the kernel's name, e.g. "eth0"
  std::string phoneName;  // "en0", "pdp_ip0" or "lo0"
  InterfaceRole role = InterfaceRole::Lan;
  bool ipv6 = false;
  bool up = false;        // administratively up and running
  std::string address;    // dotted IPv4 or IPv6 text
  std::string netmask;    // may be empty
  std::string broadcast;  // empty for IPv6
};

struct ScreenInfo {
  double widthPoints = 375;
  double heightPoints = 667;
  double scale = 2;
  int idiom = 0;  // what the screen belongs to: 0 a phone, 1 a tablet
};

struct BatteryInfo {
  bool present = false;
  double level = -1;  // 0..1, -1 when unknown
  int state = -1;     // -1 unknown, 0 unplugged, 1 charging, 2 full
};

class Device {
 public:
  static std::string machineModel();       // hardware product name (DMI or device tree)
  static std::string systemName();         // e.g. "Debian GNU/Linux"
  static std::string systemVersion();      // e.g. "12"; the kernel release when the OS has none
  static std::string deviceName();         // the host name
  static std::string localeCountryCode();  // "AT" from de_AT.UTF-8; empty when none
  static int64_t secondsFromGMT();

  static ScreenInfo mainScreen();
  static void setMainScreen(const ScreenInfo& screen);  // the window layer tells the real one

  // Every address of every interface (several per interface).
  static std::vector<InterfaceAddress> interfaceAddresses();
  static InterfaceRole roleOf(const std::string& interfaceName);

  static uint64_t physicalMemory();
  static std::optional<uint64_t> freeMemory();  // free plus inactive
  struct DiskSpace {
    uint64_t total = 0;
    uint64_t free = 0;
  };
  static std::optional<DiskSpace> diskSpace(const std::string& path);
  struct BootTime {
    int64_t seconds = 0;
    int64_t microseconds = 0;
  };
  static std::optional<BootTime> bootTime();
  static int debuggerAttached();  // 1 yes, 0 no, -1 unknown
  static BatteryInfo battery();

  // A stable id for this machine and an application vendor: a UUID text derived from the
  // machine id and the vendor key, the same across reinstalls. Empty without a machine id.
  static std::string identifierForVendor(const std::string& vendorKey);
  static std::string machineId();

  // Roots of /sys, /proc and /etc, moved by tests.
  static void setFileSystemRoot(const std::string& root);
};

}  // namespace platform
