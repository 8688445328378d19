// Sets the time zone (TZ) for one test and puts the test run's value back.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

class ZoneScope {
 public:
  ZoneScope() {
    const char* was = getenv("TZ");
    had_ = was != nullptr;
    if (had_) was_ = was;
  }
  ~ZoneScope() {
    if (had_)
      setenv("TZ", was_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;
  // Changes TZ; with `apply`, tzset takes the new rules in at once.
  void Set(const char* zone, bool apply = true) {
    setenv("TZ", zone, 1);
    if (apply) tzset();
  }
  // Removes TZ: the C library's default zone file.
  void Unset() {
    unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string was_;
};
