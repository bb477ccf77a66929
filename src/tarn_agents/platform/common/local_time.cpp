#include "tarn_agents/platform/common/local_time.hpp"

#include "tarn_agents/platform/common/zone_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace tarn_agents::common {
namespace {

// The zone in use, and what it was read from, to tell when to read again.
struct LocalZone {
  ZoneRules rules;
  bool tz_set = false;
  std::string tz;
  std::string file;  // empty when the rules came from a TZ string or no file
  struct stat file_status {};
  LocalZone* previous = nullptr;  // zones read before: kept, as tm_zone may point into them
};

constinit std::atomic<LocalZone*> current_zone{nullptr};
// The second from which the zone is looked at again (steady clock).
constinit std::atomic<std::int64_t> next_look{0};

std::int64_t steady_seconds() noexcept {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The whole file through plain system calls (no stdio: its list lock is
// another lock a fork may catch), or nothing.
bool read_file(const std::string& path, std::string& data, struct stat& status) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size < (1 << 22);
  if (ok) {
    data.resize(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (ok && got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        ok = n == 0 && got == data.size();
        break;
      }
    }
    data.resize(got);
  }
  ::close(fd);
  return ok;
}

// The zone file a TZ value names (the C library's rules), or "" for none.
std::string zone_file_of(const char* tz) {
  if (!tz) return "/etc/localtime";
  std::string name = *tz == '\0' ? "Universal" : tz;
  if (name.front() == ':') name.erase(0, 1);
  if (name.empty()) return "/etc/localtime";
  if (name.front() == '/') return name;
  const char* dir = std::getenv("TZDIR");
  return std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
}

std::unique_ptr<LocalZone> read_zone() {
  auto zone = std::make_unique<LocalZone>();
  const char* tz = std::getenv("TZ");
  zone->tz_set = tz != nullptr;
  if (tz) zone->tz = tz;
  const std::string file = zone_file_of(tz);
  std::string data;
  if (read_file(file, data, zone->file_status)) {
    zone->file = file;
    if (auto rules = ZoneRules::from_tzif(data)) {
      zone->rules = std::move(*rules);
      return zone;
    }
  }
  if (tz && *tz && *tz != ':') {
    if (auto rules = ZoneRules::from_posix(tz)) zone->rules = std::move(*rules);
  }
  return zone;
}

bool same_status(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether the zone still is the one TZ and its file give.
bool still_current(const LocalZone& zone) {
  const char* tz = std::getenv("TZ");
  if ((tz != nullptr) != zone.tz_set || (tz && zone.tz != tz)) return false;
  if (zone.file.empty()) return true;
  struct stat status {};
  return ::stat(zone.file.c_str(), &status) == 0 && same_status(status, zone.file_status);
}

// The zone, read on first use and looked at again once a second at most (by
// whichever thread comes first, the others going on with the one they have).
const LocalZone* local_zone() noexcept {
  LocalZone* zone = current_zone.load(std::memory_order_acquire);
  const std::int64_t now = steady_seconds();
  std::int64_t due = next_look.load(std::memory_order_relaxed);
  if (zone && now < due) [[likely]] return zone;
  if (!next_look.compare_exchange_strong(due, now + 1, std::memory_order_relaxed) && zone) return zone;
  try {
    if (zone && still_current(*zone)) return zone;
    auto fresh = read_zone();
    fresh->previous = zone;
    // Zones are never freed: a time stamp's tm_zone may point into one.
    if (current_zone.compare_exchange_strong(zone, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
    return zone;
  } catch (...) {
    if (zone) return zone;
    static LocalZone utc;  // no memory for the first zone
    return &utc;
  }
}

void fill_fields(std::tm& tm, std::int64_t local_seconds) noexcept {
  using namespace std::chrono;
  const std::int64_t days = local_seconds >= 0 ? local_seconds / 86400 : (local_seconds - 86399) / 86400;
  const std::int64_t in_day = local_seconds - days * 86400;
  const sys_days day{std::chrono::days{days}};
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  tm.tm_year = year - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  tm.tm_hour = static_cast<int>(in_day / 3600);
  tm.tm_min = static_cast<int>(in_day / 60 % 60);
  tm.tm_sec = static_cast<int>(in_day % 60);
  tm.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  tm.tm_yday = static_cast<int>((day - sys_days{std::chrono::year{year} / January / 1}).count());
}

}  // namespace

std::tm utc_fields(std::int64_t unix_seconds) noexcept {
  std::tm tm{};
  fill_fields(tm, unix_seconds);
  tm.tm_isdst = 0;
  tm.tm_gmtoff = 0;
  tm.tm_zone = "GMT";
  return tm;
}

std::int64_t unix_seconds_of_utc(const std::tm& fields) noexcept {
  using namespace std::chrono;
  const std::int64_t months = std::int64_t{fields.tm_year} * 12 + fields.tm_mon;
  const std::int64_t year = 1900 + (months >= 0 ? months / 12 : (months - 11) / 12);
  const auto month = static_cast<unsigned>(months - (year - 1900) * 12 + 1);
  const sys_days first{std::chrono::year{static_cast<int>(year)} / std::chrono::month{month} / 1};
  const std::int64_t days = first.time_since_epoch().count() + fields.tm_mday - 1;
  return days * 86400 + std::int64_t{fields.tm_hour} * 3600 + std::int64_t{fields.tm_min} * 60 + fields.tm_sec;
}

std::tm local_fields(std::int64_t unix_seconds) noexcept {
  const LocalZone* zone = local_zone();
  const ZoneOffset& offset = zone->rules.at(unix_seconds);
  std::tm tm{};
  fill_fields(tm, unix_seconds + offset.seconds_east);
  tm.tm_isdst = offset.dst ? 1 : 0;
  tm.tm_gmtoff = offset.seconds_east;
  tm.tm_zone = offset.abbreviation.c_str();
  return tm;
}

}  // namespace tarn_agents::common
